// The manifest as the fitting settings shape it. The collector keys set here come from its
// public READMEs: memory_limiter's limit_mib and spike_limit_mib from
// processor/memorylimiterprocessor, file_storage's directory from extension/storage/filestorage,
// filelog's storage from receiver/filelogreceiver; the ${env:NAME} references from the
// collector's configuration documentation (environment variables in the configuration).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/manifest/render.hpp"
#include "testsupport/rendered_manifest.hpp"

namespace installer {
namespace {

std::string Sha256Of(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

std::vector<YAML::Node> Documents(const AgentSettings& settings, const std::string& token = "tok") {
  return testsupport::RenderedDocuments(settings, agentManifestTemplate, token);
}

// The documents by index: 4 the Secret, 5 and 7 the configurations, 6 the DaemonSet, 8 the
// Deployment.
constexpr int kSecret = 4, kNodeConfig = 5, kDaemonSet = 6, kClusterConfig = 7, kDeployment = 8;

YAML::Node Pods(const std::vector<YAML::Node>& documents, int workload) {
  return documents[workload]["spec"]["template"];
}
YAML::Node Container(const std::vector<YAML::Node>& documents, int workload, int index = 0) {
  return Pods(documents, workload)["spec"]["containers"][index];
}

// A container's environment as Kubernetes sets it up: in order, each $(NAME) replaced when NAME
// is defined above it or is a service variable, $$ read as $, anything else left as it is. A
// variable from a field or a Secret stands as "<NAME>".
std::map<std::string, std::string> Environment(const YAML::Node& container) {
  std::map<std::string, std::string> defined = {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"}};
  for (const YAML::Node& variable : container["env"]) {
    const std::string name = variable["name"].Scalar();
    if (!variable["value"]) {
      defined[name] = "<" + name + ">";
      continue;
    }
    const std::string value = variable["value"].Scalar();
    std::string expanded;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '$') {
        expanded += '$';
        ++i;
      } else if (size_t close = value.find(')', i);
                 value.compare(i, 2, "$(") == 0 && close != std::string::npos &&
                 defined.count(value.substr(i + 2, close - i - 2))) {
        expanded += defined[value.substr(i + 2, close - i - 2)];
        i = close;
      } else {
        expanded += value[i];
      }
    }
    defined[name] = expanded;
  }
  return defined;
}

std::vector<std::string> EnvNames(const YAML::Node& container) {
  std::vector<std::string> names;
  for (const YAML::Node& variable : container["env"]) names.push_back(variable["name"].Scalar());
  return names;
}

// The memory limiter's figures as the collector reads them: its configuration refers to the
// container's environment (the collector resolves ${env:NAME} when it loads the file).
std::string Limiter(const std::vector<YAML::Node>& documents, int config, int workload) {
  YAML::Node limiter =
      YAML::Load(documents[config]["data"]["config.yaml"].Scalar())["processors"]["memory_limiter"];
  std::map<std::string, std::string> env = Environment(Container(documents, workload));
  auto resolved = [&](const YAML::Node& value) {
    const std::string text = value.Scalar();
    if (!text.starts_with("${env:") || !text.ends_with("}")) return text;
    return env[text.substr(6, text.size() - 7)];
  };
  return resolved(limiter["limit_mib"]) + "/" + resolved(limiter["spike_limit_mib"]);
}

std::string Memory(const std::vector<YAML::Node>& documents, int workload) {
  YAML::Node resources = Container(documents, workload)["resources"];
  return resources["requests"]["memory"].Scalar() + "/" + resources["limits"]["memory"].Scalar();
}

// What each setting changes, alone and all together; what it does not name stays the default.
TEST(FittedManifest, EachSettingShapesOnlyWhatItNames) {
  struct Case {
    const char* name;
    AgentSettings settings;
    std::string collectorImage, busyboxImage, pullSecret, priorityClass, nodeMemory, clusterMemory,
        nodeLimiter, clusterLimiter, goMemLimits, settingsRecord;
  };
  const std::string collector = "otel/opentelemetry-collector-contrib:0.113.0";
  const Case cases[] = {
      {"defaults",
       {},
       collector,
       "busybox:1.36.1",
       "",
       "",
       "400Mi/800Mi",
       "256Mi/512Mi",
       "600/200",
       "400/100",
       "640MiB/409MiB",
       "{}"},
      {"registry",
       {.imageRegistry = "reg.corp:5000/hub"},
       "reg.corp:5000/hub/" + collector,
       "reg.corp:5000/hub/library/busybox:1.36.1",
       "",
       "",
       "400Mi/800Mi",
       "256Mi/512Mi",
       "600/200",
       "400/100",
       "640MiB/409MiB",
       R"({"image-registry":"reg.corp:5000/hub"})"},
      {"pull secret",
       {.imagePullSecret = "pull"},
       collector,
       "busybox:1.36.1",
       "pull",
       "",
       "400Mi/800Mi",
       "256Mi/512Mi",
       "600/200",
       "400/100",
       "640MiB/409MiB",
       R"({"image-pull-secret":"pull"})"},
      {"priority class",
       {.priorityClass = "system-node-critical"},
       collector,
       "busybox:1.36.1",
       "",
       "system-node-critical",
       "400Mi/800Mi",
       "256Mi/512Mi",
       "600/200",
       "400/100",
       "640MiB/409MiB",
       R"({"priority-class":"system-node-critical"})"},
      // 75% and 20% of 1024 MiB, rounded down.
      {"agent memory",
       {.agentMemory = "1Gi"},
       collector,
       "busybox:1.36.1",
       "",
       "",
       "512Mi/1Gi",
       "256Mi/512Mi",
       "768/204",
       "400/100",
       "819MiB/409MiB",
       R"({"agent-memory":"1Gi"})"},
      // Half of 129Mi is no whole number of MiB; 1G is 953.67 MiB.
      {"cluster agent memory",
       {.clusterAgentMemory = "129Mi"},
       collector,
       "busybox:1.36.1",
       "",
       "",
       "400Mi/800Mi",
       "66048Ki/129Mi",
       "600/200",
       "96/25",
       "640MiB/103MiB",
       R"({"cluster-agent-memory":"129Mi"})"},
      {"decimal memory",
       {.agentMemory = "1G"},
       collector,
       "busybox:1.36.1",
       "",
       "",
       "500M/1G",
       "256Mi/512Mi",
       "715/190",
       "400/100",
       "762MiB/409MiB",
       R"({"agent-memory":"1G"})"},
      // The edges of the memory options: 80% of 128 MiB is 102.4, of 64 GiB 52428.8.
      {"least memory",
       {.agentMemory = "128Mi", .clusterAgentMemory = "128Mi"},
       collector,
       "busybox:1.36.1",
       "",
       "",
       "64Mi/128Mi",
       "64Mi/128Mi",
       "96/25",
       "96/25",
       "102MiB/102MiB",
       R"({"agent-memory":"128Mi","cluster-agent-memory":"128Mi"})"},
      {"most memory",
       {.agentMemory = "64Gi", .clusterAgentMemory = "64Gi"},
       collector,
       "busybox:1.36.1",
       "",
       "",
       "32Gi/64Gi",
       "32Gi/64Gi",
       "49152/13107",
       "49152/13107",
       "52428MiB/52428MiB",
       R"({"agent-memory":"64Gi","cluster-agent-memory":"64Gi"})"},
      {"all together",
       {.imageRegistry = "mirror.corp/hub",
        .imagePullSecret = "pull",
        .proxy = "http://proxy.corp:3128",
        .noProxy = ".corp",
        .priorityClass = "high",
        .agentMemory = "2Gi",
        .clusterAgentMemory = "1Gi"},
       "mirror.corp/hub/" + collector,
       "mirror.corp/hub/library/busybox:1.36.1",
       "pull",
       "high",
       "1Gi/2Gi",
       "512Mi/1Gi",
       "1536/409",
       "768/204",
       "1638MiB/819MiB",
       R"({"agent-memory":"2Gi","cluster-agent-memory":"1Gi","image-pull-secret":"pull",)"
       R"("image-registry":"mirror.corp/hub","no-proxy":".corp","priority-class":"high",)"
       R"("proxy":"http://proxy.corp:3128"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<YAML::Node> documents = Documents(c.settings);
    ASSERT_EQ(documents.size(), 9u);
    for (int workload : {kDaemonSet, kDeployment}) {
      YAML::Node spec = Pods(documents, workload)["spec"];
      EXPECT_EQ(Container(documents, workload)["image"].Scalar(), c.collectorImage);
      EXPECT_EQ(spec["imagePullSecrets"] ? spec["imagePullSecrets"][0]["name"].Scalar() : "",
                c.pullSecret);
      EXPECT_EQ(spec["priorityClassName"] ? spec["priorityClassName"].Scalar() : "",
                c.priorityClass);
      EXPECT_EQ(spec["nodeSelector"]["kubernetes.io/os"].Scalar(), "linux");
    }
    EXPECT_EQ(Container(documents, kDeployment, 1)["image"].Scalar(), c.busyboxImage);
    EXPECT_EQ(Memory(documents, kDaemonSet), c.nodeMemory);
    EXPECT_EQ(Memory(documents, kDeployment), c.clusterMemory);
    EXPECT_EQ(Limiter(documents, kNodeConfig, kDaemonSet), c.nodeLimiter);
    EXPECT_EQ(Limiter(documents, kClusterConfig, kDeployment), c.clusterLimiter);
    EXPECT_EQ(Environment(Container(documents, kDaemonSet))["GOMEMLIMIT"] + "/" +
                  Environment(Container(documents, kDeployment))["GOMEMLIMIT"],
              c.goMemLimits);
    // Whatever the limit: the limiter refuses data before the runtime collects harder, and that
    // before the container's limit.
    for (auto [config, workload] :
         {std::pair{kNodeConfig, kDaemonSet}, std::pair{kClusterConfig, kDeployment}}) {
      const std::string limiter = Limiter(documents, config, workload);
      const std::uint64_t limitMib = std::stoull(limiter.substr(0, limiter.find('/')));
      const std::uint64_t goMib =
          std::stoull(Environment(Container(documents, workload))["GOMEMLIMIT"]);
      const std::uint64_t containerMib =
          *MemoryQuantityBytes(
              Container(documents, workload)["resources"]["limits"]["memory"].Scalar()) /
          kMiB;
      EXPECT_LT(limitMib, goMib) << workload;
      EXPECT_LT(goMib, containerMib) << workload;
    }
    EXPECT_EQ(
        documents[kDaemonSet]["metadata"]["annotations"]["agent.zandrel.io/settings"].Scalar(),
        c.settingsRecord);
    // The record of the install is on the workloads, not on their pods: it rolls nothing.
    for (int workload : {kDaemonSet, kDeployment}) {
      YAML::Node annotations = documents[workload]["metadata"]["annotations"];
      EXPECT_EQ(annotations["agent.zandrel.io/installed-by"].Scalar(), "zandrel-k8s-agent 1.0.0");
      EXPECT_EQ(annotations["agent.zandrel.io/installed-at"].Scalar(), "2026-01-05T10:00:00Z");
      EXPECT_FALSE(
          Pods(documents, workload)["metadata"]["annotations"]["agent.zandrel.io/installed-at"]);
    }
  }
}

// Only the gateway goes through the proxy: NO_PROXY comes after the variables it refers to, so
// that Kubernetes expands them, and holds the cluster's own addresses and the operator's.
TEST(FittedManifest, ProxyVariablesLeaveEverythingButTheGatewayDirect) {
  std::vector<YAML::Node> documents =
      Documents({.proxy = "http://proxy.corp:3128", .noProxy = ".corp,10.0.0.0/8"});
  const std::string cluster =
      "localhost,127.0.0.1,::1,.svc,.cluster.local,10.96.0.1,.corp,10.0.0.0/8";
  const struct {
    int workload;
    std::string noProxy;
  } containers[] = {
      {kDaemonSet,
       "localhost,127.0.0.1,::1,.svc,.cluster.local,10.96.0.1,<K8S_NODE_NAME>,.corp,"
       "10.0.0.0/8"},
      {kDeployment, cluster},
  };
  for (const auto& c : containers) {
    SCOPED_TRACE(c.workload);
    YAML::Node container = Container(documents, c.workload);
    std::map<std::string, std::string> env = Environment(container);
    EXPECT_EQ(env["HTTPS_PROXY"], "http://proxy.corp:3128");
    EXPECT_EQ(env["HTTP_PROXY"], "http://proxy.corp:3128");
    EXPECT_EQ(env["NO_PROXY"], c.noProxy);
    std::vector<std::string> names = EnvNames(container);
    EXPECT_EQ(names.back(), "NO_PROXY");
  }
  // No password: nothing of the proxy in the Secret, whose checksum is the token's alone.
  EXPECT_EQ(documents[kSecret]["stringData"].size(), 1u);
  EXPECT_EQ(Pods(documents, kDaemonSet)["metadata"]["annotations"]["checksum/secret"].Scalar(),
            Sha256Of("tok"));
  // The sidecar reaches nothing outside the pod.
  EXPECT_FALSE(Container(documents, kDeployment, 1)["env"][2]);
}

// A proxy URL with a password is a secret: it stands only in the Secret, the containers take it
// from there, and the pods' checksum covers it, so new credentials roll them.
TEST(FittedManifest, AProxyWithAPasswordStandsOnlyInTheSecret) {
  const std::string url = "http://user:pa$$word@proxy.corp:3128";
  std::vector<YAML::Node> documents = Documents({.proxy = url});
  EXPECT_EQ(documents[kSecret]["stringData"]["proxy-url"].Scalar(), url);
  int places = 0;
  std::function<void(const YAML::Node&)> count = [&](const YAML::Node& node) {
    if (node.IsScalar())
      places += node.Scalar().find("pa$$word") != std::string::npos ||
                node.Scalar().find("pa$word") != std::string::npos;
    if (node.IsSequence() || node.IsMap())
      for (const auto& entry : node) count(node.IsMap() ? entry.second : entry);
  };
  for (const YAML::Node& document : documents) count(document);
  EXPECT_EQ(places, 1);
  for (int workload : {kDaemonSet, kDeployment}) {
    YAML::Node container = Container(documents, workload);
    for (const YAML::Node& variable : container["env"]) {
      const std::string name = variable["name"].Scalar();
      if (name != "HTTPS_PROXY" && name != "HTTP_PROXY") continue;
      EXPECT_FALSE(variable["value"]);
      EXPECT_EQ(variable["valueFrom"]["secretKeyRef"]["name"].Scalar(), "zdr-k8s-agent-token");
      EXPECT_EQ(variable["valueFrom"]["secretKeyRef"]["key"].Scalar(), "proxy-url");
    }
    EXPECT_EQ(Pods(documents, workload)["metadata"]["annotations"]["checksum/secret"].Scalar(),
              Sha256Of("tok" + std::string(1, '\0') + url));
  }
  const std::string record =
      documents[kDaemonSet]["metadata"]["annotations"]["agent.zandrel.io/settings"].Scalar();
  EXPECT_EQ(record, R"({"proxy":"http://user@proxy.corp:3128","proxy-password":true})");
  // Another password, other pods.
  EXPECT_NE(Pods(Documents({.proxy = "http://user:other@proxy.corp:3128"}),
                 kDaemonSet)["metadata"]["annotations"]["checksum/secret"]
                .Scalar(),
            Pods(documents, kDaemonSet)["metadata"]["annotations"]["checksum/secret"].Scalar());
}

// With the operator's Secret the tool writes none: both agents read the token, and a proxy URL
// when the Secret holds one, from it; the pods carry the checksum of the value read at the apply
// and the workloads its expiry, never the value itself.
TEST(FittedManifest, AnOperatorsTokenSecretIsReferencedNeverWritten) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3Mzg0MDQwMDB9.c2ln";
  std::vector<YAML::Node> documents = Documents({.tokenSecret = "vault-agent:gw-token"}, jwt);
  std::vector<std::string> kinds;
  for (const YAML::Node& document : documents) kinds.push_back(document["kind"].Scalar());
  EXPECT_EQ(kinds, (std::vector<std::string>{"Namespace", "ServiceAccount", "ClusterRole",
                                             "ClusterRoleBinding", "ConfigMap", "DaemonSet",
                                             "ConfigMap", "Deployment"}));
  for (int workload : {kDaemonSet - 1, kDeployment - 1}) {
    YAML::Node container = Container(documents, workload);
    std::map<std::string, std::string> refs;
    for (const YAML::Node& variable : container["env"]) {
      if (!variable["valueFrom"] || !variable["valueFrom"]["secretKeyRef"]) continue;
      const YAML::Node ref = variable["valueFrom"]["secretKeyRef"];
      refs[variable["name"].Scalar()] =
          ref["name"].Scalar() + "/" + ref["key"].Scalar() +
          (ref["optional"] ? " optional=" + ref["optional"].Scalar() : "");
    }
    EXPECT_EQ(refs, (std::map<std::string, std::string>{
                        {"GATEWAY_TOKEN", "vault-agent/gw-token"},
                        {"HTTPS_PROXY", "vault-agent/proxy-url optional=true"},
                        {"HTTP_PROXY", "vault-agent/proxy-url optional=true"}}));
    // The proxy the Secret may name leaves the cluster's own hosts direct, as --proxy does.
    EXPECT_EQ(EnvNames(container).back(), "NO_PROXY");
    EXPECT_EQ(Pods(documents, workload)["metadata"]["annotations"]["checksum/secret"].Scalar(),
              Sha256Of(jwt));
    EXPECT_EQ(documents[workload]["metadata"]["annotations"]["agent.zandrel.io/token-expires-at"]
                  .Scalar(),
              "2025-02-01T10:00:00Z");
  }
  const std::string record =
      documents[kDaemonSet - 1]["metadata"]["annotations"]["agent.zandrel.io/settings"].Scalar();
  EXPECT_EQ(record, R"({"token-secret":"vault-agent:gw-token"})");
  for (const YAML::Node& document : documents)
    EXPECT_EQ(YAML::Dump(document).find(jwt), std::string::npos) << document["kind"].Scalar();

  // A proxy given as an option is the agents' proxy, and only the token comes from the Secret;
  // the key is "token" when none is named.
  documents = Documents({.proxy = "http://proxy.corp:3128", .tokenSecret = "vault-agent"});
  YAML::Node container = Container(documents, kDaemonSet - 1);
  EXPECT_EQ(Environment(container)["HTTPS_PROXY"], "http://proxy.corp:3128");
  for (const YAML::Node& variable : container["env"]) {
    if (variable["name"].Scalar() == "GATEWAY_TOKEN") {
      EXPECT_EQ(variable["valueFrom"]["secretKeyRef"]["key"].Scalar(), "token");
    }
  }
  EXPECT_EQ(
      documents[kDaemonSet - 1]["metadata"]["annotations"]["agent.zandrel.io/token-expires-at"]
          .Scalar(),
      "unknown");
}

// Each pod template carries the checksum of its configuration as applied: one that changes rolls
// its pods, the other's stay. The settings change the pods' environment, never a configuration.
TEST(FittedManifest, ConfigChecksumFollowsItsConfiguration) {
  auto render = [](std::string_view manifestTemplate, const AgentSettings& settings) {
    return testsupport::RenderedDocuments(settings, manifestTemplate);
  };
  auto checksum = [](const std::vector<YAML::Node>& documents, int workload) {
    return Pods(documents, workload)["metadata"]["annotations"]["checksum/config"].Scalar();
  };
  // A later release's per-node configuration: another batch timeout.
  std::string changed(agentManifestTemplate);
  const std::string timeout = "        timeout: 30s\n";
  ASSERT_NE(changed.find(timeout), std::string::npos);
  changed.replace(changed.find(timeout), timeout.size(), "        timeout: 10s\n");

  const std::vector<YAML::Node> before = render(agentManifestTemplate, {});
  const std::vector<YAML::Node> after = render(changed, {});
  const std::vector<YAML::Node> bigger = render(agentManifestTemplate, {.agentMemory = "2Gi"});
  for (const auto* documents : {&before, &after, &bigger}) {
    EXPECT_EQ(checksum(*documents, kDaemonSet),
              Sha256Of((*documents)[kNodeConfig]["data"]["config.yaml"].Scalar()));
    EXPECT_EQ(checksum(*documents, kDeployment),
              Sha256Of((*documents)[kClusterConfig]["data"]["config.yaml"].Scalar()));
  }
  EXPECT_NE(checksum(before, kDaemonSet), checksum(after, kDaemonSet));
  EXPECT_EQ(checksum(before, kDeployment), checksum(after, kDeployment));
  EXPECT_EQ(checksum(before, kDaemonSet), checksum(bigger, kDaemonSet));
}

// The per-node collector reads the root-owned pod logs and keeps its offsets on the node.
TEST(FittedManifest, NodeCollectorRunsAsRootAndKeepsItsOffsetsOnTheNode) {
  std::vector<YAML::Node> documents = Documents({});
  YAML::Node container = Container(documents, kDaemonSet);
  EXPECT_EQ(container["securityContext"]["runAsUser"].Scalar(), "0");
  EXPECT_EQ(container["securityContext"]["runAsGroup"].Scalar(), "0");
  EXPECT_EQ(Container(documents, kDeployment)["securityContext"]["runAsNonRoot"].Scalar(), "true");
  YAML::Node config = YAML::Load(documents[kNodeConfig]["data"]["config.yaml"].Scalar());
  const std::string directory = config["extensions"]["file_storage/filelog"]["directory"].Scalar();
  EXPECT_EQ(config["receivers"]["filelog"]["storage"].Scalar(), "file_storage/filelog");
  EXPECT_EQ(config["receivers"]["filelog"]["start_at"].Scalar(), "beginning");
  bool listed = false;
  for (const YAML::Node& extension : config["service"]["extensions"])
    listed = listed || extension.Scalar() == "file_storage/filelog";
  EXPECT_TRUE(listed);
  // The folder is a host path, mounted writable where the extension looks.
  std::string volume;
  for (const YAML::Node& mount : container["volumeMounts"])
    if (mount["mountPath"].Scalar() == directory) {
      volume = mount["name"].Scalar();
      EXPECT_FALSE(mount["readOnly"]);
    }
  ASSERT_FALSE(volume.empty());
  for (const YAML::Node& entry : Pods(documents, kDaemonSet)["spec"]["volumes"])
    if (entry["name"].Scalar() == volume) {
      EXPECT_EQ(entry["hostPath"]["path"].Scalar(), directory);
      EXPECT_EQ(entry["hostPath"]["type"].Scalar(), "DirectoryOrCreate");
    }
}

}  // namespace
}  // namespace installer
