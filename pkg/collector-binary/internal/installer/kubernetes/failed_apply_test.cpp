#include "installer/kubernetes/failed_apply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_manifest_template.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using testsupport::kClusterObjectsRead;
using testsupport::kExitOne;
using testsupport::Ok;

const std::string kNamespaceListing =
    "kubectl get pods,services,configmaps,secrets,serviceaccounts,persistentvolumeclaims,"
    "deployments,daemonsets,statefulsets,replicasets,jobs,cronjobs,roles,rolebindings -n "
    "zandrel-collector-agent -o name";
const std::string kDeleteNamespace =
    "kubectl delete namespace zandrel-collector-agent --ignore-not-found --wait=false";
const std::string kDeleteRole = "kubectl delete clusterrole/zdr-k8s-agent --ignore-not-found";
const std::string kDeleteBinding =
    "kubectl delete clusterrolebinding/zdr-k8s-agent --ignore-not-found";

TEST(ManifestObjectsTest, NamesEveryObjectOfTheTemplate) {
  const std::vector<ManifestObject> expected = {
      {"Namespace", "zandrel-collector-agent"}, {"ServiceAccount", "zdr-k8s-agent"},
      {"ClusterRole", "zdr-k8s-agent"},         {"ClusterRoleBinding", "zdr-k8s-agent"},
      {"Secret", "zdr-k8s-agent-token"},        {"ConfigMap", "zdr-k8s-agent-config"},
      {"DaemonSet", "zdr-k8s-agent"},           {"ConfigMap", "zdr-k8s-cluster-agent-config"},
      {"Deployment", "zdr-k8s-cluster-agent"},
  };
  EXPECT_EQ(ManifestObjects(agentManifestTemplate), expected);
  EXPECT_EQ(ManifestObjects("apiVersion: v1\nkind: \"Secret\"  # quoted\nmetadata:\n  labels:\n"
                            "    name: not-this\n  name: 'the-name'\n---\nkind: Empty\n"),
            (std::vector<ManifestObject>{{"Secret", "the-name"}}));
}

TEST(AbsentClusterObjectsTest, ReadsWhichAreThereBeforeTheApply) {
  const std::vector<ManifestObject> objects = ManifestObjects(agentManifestTemplate);
  struct Case {
    FakeRunner::Reply read;
    std::vector<ManifestObject> absent;
  };
  const Case cases[] = {
      {Ok(""), {{"ClusterRole", "zdr-k8s-agent"}, {"ClusterRoleBinding", "zdr-k8s-agent"}}},
      {Ok("clusterrole.rbac.authorization.k8s.io/zdr-k8s-agent\n"),
       {{"ClusterRoleBinding", "zdr-k8s-agent"}}},
      // Not read: none is taken for this run's.
      {kExitOne, {}},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.On(kClusterObjectsRead, c.read);
    EXPECT_EQ(AbsentClusterObjects(runner, objects), c.absent) << c.read.output;
    EXPECT_EQ(runner.calls, std::vector<std::string>{kClusterObjectsRead});
  }
}

// What a first install removes after its apply failed, and what it says.
TEST(RemoveWhatThisRunMadeTest, RemovesOnlyWhatThisRunMadeAndSaysWhatItLeft) {
  const std::vector<ManifestObject> objects = ManifestObjects(agentManifestTemplate);
  const std::vector<ManifestObject> bothAbsent = {{"ClusterRole", "zdr-k8s-agent"},
                                                  {"ClusterRoleBinding", "zdr-k8s-agent"}};
  const std::string ours =
      "serviceaccount/zdr-k8s-agent\nsecret/zdr-k8s-agent-token\nconfigmap/zdr-k8s-agent-config\n"
      "daemonset.apps/zdr-k8s-agent\npod/zdr-k8s-agent-x7k2p\n"
      "replicaset.apps/zdr-k8s-cluster-agent-5c7d9\nconfigmap/kube-root-ca.crt\n"
      "serviceaccount/default\n";
  struct Case {
    const char* name;
    FakeRunner::Reply listing;
    std::vector<ManifestObject> absent;
    FakeRunner::Reply deleted;
    std::string printed;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"AllMadeNow",
       Ok(ours),
       bothAbsent,
       Ok(""),
       "  Removed: namespace zandrel-collector-agent, clusterrole zdr-k8s-agent, "
       "clusterrolebinding zdr-k8s-agent\n",
       {kNamespaceListing, "& " + kDeleteNamespace, "& " + kDeleteRole, "& " + kDeleteBinding}},
      {"AnOperatorsObjectAndAnOlderRole",
       Ok(ours + "configmap/team-settings\nsecret/db\nrole.rbac.authorization.k8s.io/r\n"
                 "service/s\n"),
       {{"ClusterRoleBinding", "zdr-k8s-agent"}},
       Ok(""),
       "  Removed: clusterrolebinding zdr-k8s-agent\n"
       "  Left: namespace zandrel-collector-agent (it holds what this run did not make: "
       "configmap/team-settings, secret/db, role.rbac.authorization.k8s.io/r, ...), clusterrole "
       "zdr-k8s-agent (there before this run)\n",
       {kNamespaceListing, "& " + kDeleteBinding}},
      {"NothingReadNothingRemoved",
       {"", "exit status 1"},
       {},
       Ok(""),
       "  Left: namespace zandrel-collector-agent (what it holds could not be read), clusterrole "
       "zdr-k8s-agent (there before this run), clusterrolebinding zdr-k8s-agent (there before "
       "this run)\n",
       {kNamespaceListing}},
      {"RemovalsFail",
       Ok(""),
       bothAbsent,
       kExitOne,
       "  Left: namespace zandrel-collector-agent (its removal failed), clusterrole zdr-k8s-agent "
       "(its removal failed), clusterrolebinding zdr-k8s-agent (its removal failed)\n",
       {kNamespaceListing, "& " + kDeleteNamespace, "& " + kDeleteRole, "& " + kDeleteBinding}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    testsupport::RecordingOutput out;
    runner.On(kNamespaceListing, c.listing);
    for (const std::string& key : {kDeleteNamespace, kDeleteRole, kDeleteBinding})
      runner.On(key, c.deleted);
    RemoveWhatThisRunMade(runner, out, objects, c.absent);
    EXPECT_EQ(out.out, "Removing what this run made...\n" + c.printed);
    EXPECT_EQ(runner.calls, c.calls);
  }
}

TEST(PartlyInstalledTest, NamesTheUninstallThatReachesTheRunsCluster) {
  EXPECT_EQ(PartlyInstalled({"/k c", "prod"}),
            "may be partly installed; remove it with: zandrel-k8s-agent --uninstall --kubeconfig "
            "'/k c' --context prod");
}

}  // namespace
}  // namespace installer
