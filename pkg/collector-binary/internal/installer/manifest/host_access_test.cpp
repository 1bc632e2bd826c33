// What the agents may do on the node and in the cluster, read back from the rendered manifest:
// the per-node pod's host folders, every container's security context, and the port of the
// collectors' own metrics that the data check reads.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "testsupport/rendered_manifest.hpp"
#include "testsupport/setting_combinations.hpp"

namespace installer {
namespace {

using testsupport::RenderedDocuments;

std::string Or(const YAML::Node& node, const std::string& otherwise) {
  if (!node) return otherwise;
  if (node.IsScalar()) return node.Scalar();
  std::string joined;
  for (const YAML::Node& item : node) joined += (joined.empty() ? "" : ",") + item.Scalar();
  return "[" + joined + "]";
}

// A pod template's access to its node, one line per fact.
std::string HostAccess(const YAML::Node& workload) {
  YAML::Node spec = workload["spec"]["template"]["spec"];
  std::string text = workload["kind"].Scalar() + ": hostPID " + Or(spec["hostPID"], "-") +
                     ", hostNetwork " + Or(spec["hostNetwork"], "-") + "\n";
  for (const YAML::Node& volume : spec["volumes"]) {
    text += "  volume " + volume["name"].Scalar();
    if (volume["hostPath"])
      text += " hostPath " + volume["hostPath"]["path"].Scalar() + " type " +
              Or(volume["hostPath"]["type"], "-");
    else
      text += " configMap";
    text += "\n";
  }
  for (const YAML::Node& container : spec["containers"]) {
    YAML::Node context = container["securityContext"];
    text +=
        "  " + container["name"].Scalar() + ": user " + Or(context["runAsUser"], "-") + ", group " +
        Or(context["runAsGroup"], "-") + ", non-root " + Or(context["runAsNonRoot"], "-") +
        ", privilege escalation " + Or(context["allowPrivilegeEscalation"], "-") +
        ", read-only root " + Or(context["readOnlyRootFilesystem"], "-") + ", capabilities drop " +
        Or(context["capabilities"]["drop"], "-") + " add " +
        Or(context["capabilities"]["add"], "-") + ", privileged " + Or(context["privileged"], "-") +
        ", seccomp " + Or(context["seccompProfile"]["type"], "-") + "\n";
    for (const YAML::Node& mount : container["volumeMounts"])
      text += "    " + mount["mountPath"].Scalar() + " from " + mount["name"].Scalar() +
              (mount["readOnly"] && mount["readOnly"].as<bool>() ? " read-only" : " writable") +
              "\n";
  }
  return text;
}

constexpr const char* kExpectedHostAccess =
    "DaemonSet: hostPID -, hostNetwork -\n"
    "  volume config configMap\n"
    "  volume varlogpods hostPath /var/log/pods type -\n"
    "  volume varlibdockercontainers hostPath /var/lib/docker/containers type -\n"
    "  volume filelog-offsets hostPath /var/lib/zandrel-k8s-agent/filelog type DirectoryOrCreate\n"
    "  zdr-k8s-agent: user 0, group 0, non-root -, privilege escalation false, read-only root "
    "true, capabilities drop [ALL] add -, privileged -, seccomp RuntimeDefault\n"
    "    /conf from config read-only\n"
    "    /var/log/pods from varlogpods read-only\n"
    "    /var/lib/docker/containers from varlibdockercontainers read-only\n"
    "    /var/lib/zandrel-k8s-agent/filelog from filelog-offsets writable\n"
    "Deployment: hostPID -, hostNetwork -\n"
    "  volume config configMap\n"
    "  zdr-k8s-cluster-agent: user 10001, group 10001, non-root true, privilege escalation "
    "false, read-only root true, capabilities drop [ALL] add -, privileged -, seccomp "
    "RuntimeDefault\n"
    "    /conf from config read-only\n"
    "  custom-metrics: user 65534, group 65534, non-root true, privilege escalation false, "
    "read-only root true, capabilities drop [ALL] add -, privileged -, seccomp RuntimeDefault\n";

// Only the folders the receivers read and the offsets folder, and no setting widens that.
TEST(HostAccess, EachPodHasOnlyWhatItsComponentsUse) {
  for (const auto& combination : testsupport::kSettingCombinations) {
    SCOPED_TRACE(combination.name);
    std::vector<YAML::Node> documents = RenderedDocuments(combination.settings);
    ASSERT_EQ(documents.size(), 9u);
    EXPECT_EQ(HostAccess(documents[6]) + HostAccess(documents[8]), kExpectedHostAccess);
  }
}

// The filelog receiver reads the pod log folders, at the paths the mounts give them.
TEST(HostAccess, TheLogReceiverReadsWhereThePodLogsAreMounted) {
  std::vector<YAML::Node> documents = RenderedDocuments({});
  YAML::Node filelog =
      YAML::Load(documents[5]["data"]["config.yaml"].Scalar())["receivers"]["filelog"];
  EXPECT_EQ(filelog["include"][0].Scalar(), "/var/log/pods/*/*/*.log");
  EXPECT_EQ(filelog["retry_on_failure"]["enabled"].Scalar(), "true");
  EXPECT_EQ(filelog["retry_on_failure"]["max_elapsed_time"].Scalar(), "0s");
}

// The data check reads each collector's own metrics at port 8888 through the API server's pod
// proxy: the collector serves them there on every address, and the container declares it.
TEST(HostAccess, CollectorsServeTheirOwnMetricsWhereTheDataCheckReads) {
  std::vector<YAML::Node> documents = RenderedDocuments({});
  for (auto [config, workload] : {std::pair{5, 6}, std::pair{7, 8}}) {
    SCOPED_TRACE(workload);
    YAML::Node metrics = YAML::Load(
        documents[config]["data"]["config.yaml"].Scalar())["service"]["telemetry"]["metrics"];
    EXPECT_FALSE(metrics["address"]);
    ASSERT_EQ(metrics["readers"].size(), 1u);
    YAML::Node prometheus = metrics["readers"][0]["pull"]["exporter"]["prometheus"];
    EXPECT_EQ(prometheus["host"].Scalar(), "0.0.0.0");
    EXPECT_EQ(prometheus["port"].Scalar(), "8888");
    YAML::Node port = documents[workload]["spec"]["template"]["spec"]["containers"][0]["ports"][0];
    EXPECT_EQ(port["name"].Scalar(), "metrics");
    EXPECT_EQ(port["containerPort"].Scalar(), "8888");
  }
}

}  // namespace
}  // namespace installer
