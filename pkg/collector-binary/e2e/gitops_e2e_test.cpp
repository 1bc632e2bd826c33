#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"

namespace e2e {
namespace {

// An agent that Argo CD or Flux syncs from Git: its namespace or its DaemonSet carries the
// owner's label or annotation, as each tool writes them.
struct OwnedCase {
  const char* name;
  std::string namespaceMaps;  // the namespace's labels, a tab, its annotations
  std::string daemonSet;      // what the installed agent's read prints; "" for the default
  std::string owner;
};

// The DaemonSet's record, its container's environment, its pod template's annotations, then the
// labels given.
std::string DaemonSetWith(const std::string& annotations, const std::string& labels) {
  return annotations +
         "\n"
         "[{\"name\":\"K8S_CLUSTER_NAME\",\"value\":\"test-cluster\"}]\n"
         "{}\n" +
         labels + "\n";
}

const std::string kPlainNamespace = "{\"kubernetes.io/metadata.name\":\"zandrel-collector-agent\"}";

class GitOpsOwnerTest : public E2ETest, public ::testing::WithParamInterface<OwnedCase> {
 protected:
  testsupport::ProcessResult RunOver(const std::vector<std::string>& args) {
    const OwnedCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> vars = {
        {"FAKE_NAMESPACE_MAPS", c.namespaceMaps}};
    if (!c.daemonSet.empty())
      vars.emplace_back("FAKE_INSTALLED", scratch.Write("installed", c.daemonSet));
    return Run(args, vars);
  }
  // Nothing was applied, dry-run, deleted or created.
  void ExpectNothingChanged() {
    for (const KubectlCall& call : Calls())
      EXPECT_TRUE(call.args[0] == "config" || call.args[0] == "get")
          << testing::PrintToString(call.args);
  }
};

TEST_P(GitOpsOwnerTest, ADeployStopsBeforeAnyChange) {
  auto result = RunOver({"--gateway", "gw.example:8443", "--ou", "u1", "--token", "t0k3n-value"});
  EXPECT_EQ(result.err,
            installer::ScreenLines("[ERROR] Deployment failed: the agent is managed by GitOps (" +
                                   GetParam().owner + "): change it in Git\n"));
  EXPECT_EQ(result.exitCode, 1);
  ExpectNothingChanged();
}

TEST_P(GitOpsOwnerTest, AnUninstallStopsBeforeAnyChange) {
  auto result = RunOver({"--uninstall"});
  EXPECT_EQ(result.out,
            "[INFO] Zandrel K8s Agent v1.0.0\n" + std::string(50, '=') + "\n\n" + kFakeCluster);
  EXPECT_EQ(result.err,
            installer::ScreenLines("[ERROR] Uninstall failed: the agent is managed by GitOps (" +
                                   GetParam().owner + "): change it in Git\n"));
  EXPECT_EQ(result.exitCode, 1);
  ExpectNothingChanged();
}

TEST_P(GitOpsOwnerTest, StatusReportsAsEver) {
  auto result = RunOver({"--status", "--window=0s"});
  EXPECT_THAT(result.out, testing::HasSubstr("DaemonSet ready: 2/2 pods\n"));
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    EachOwnerMark, GitOpsOwnerTest,
    ::testing::Values(
        OwnedCase{"ArgoLabelOnTheNamespace",
                  "{\"argocd.argoproj.io/instance\":\"zandrel-agent\"}\t", "",
                  "Argo CD application zandrel-agent"},
        OwnedCase{"ArgoTrackingIdOnTheNamespace",
                  kPlainNamespace + "\t{\"argocd.argoproj.io/tracking-id\":\"agents:/Namespace:/"
                                    "zandrel-collector-agent\"}",
                  "", "Argo CD application agents"},
        OwnedCase{"FluxKustomizationOnTheNamespace",
                  "{\"kustomize.toolkit.fluxcd.io/name\":\"infra\","
                  "\"kustomize.toolkit.fluxcd.io/namespace\":\"flux-system\"}",
                  "", "Flux Kustomization infra"},
        OwnedCase{"FluxHelmReleaseOnTheNamespace",
                  "{\"helm.toolkit.fluxcd.io/name\":\"telemetry\"}\t{}", "",
                  "Flux HelmRelease telemetry"},
        OwnedCase{"ArgoLabelOnTheDaemonSet", kPlainNamespace,
                  DaemonSetWith("{}",
                                "{\"app\":\"zdr-k8s-agent\","
                                "\"argocd.argoproj.io/instance\":\"agent-prod\"}"),
                  "Argo CD application agent-prod"},
        OwnedCase{"ArgoTrackingIdOnTheDaemonSet", kPlainNamespace,
                  DaemonSetWith("{\"argocd.argoproj.io/tracking-id\":\"agent-prod:apps/"
                                "DaemonSet:zandrel-collector-agent/zdr-k8s-agent\"}",
                                "{\"app\":\"zdr-k8s-agent\"}"),
                  "Argo CD application agent-prod"},
        OwnedCase{"FluxKustomizationOnTheDaemonSet", kPlainNamespace,
                  DaemonSetWith("{}", "{\"kustomize.toolkit.fluxcd.io/name\":\"apps\"}"),
                  "Flux Kustomization apps"},
        OwnedCase{"FluxHelmReleaseOnTheDaemonSet", kPlainNamespace,
                  DaemonSetWith("{}", "{\"helm.toolkit.fluxcd.io/name\":\"agent\"}"),
                  "Flux HelmRelease agent"},
        // A name from the cluster is shown safely.
        OwnedCase{"AnOwnerNameWithAControlByte",
                  "{\"argocd.argoproj.io/instance\":\"a\\u001b[31m\"}", "",
                  "Argo CD application a\\x1b[31m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(E2ETest, OtherLabelsAreNoOwner) {
  auto result = Run({"--uninstall"},
                    {{"FAKE_NAMESPACE_MAPS",
                      "{\"app.kubernetes.io/managed-by\":\"Helm\"}\t{\"argocd.argoproj.io/"
                      "sync-wave\":\"1\"}"},
                     {"FAKE_INSTALLED", scratch.Write("installed", DaemonSetWith("{}", "{}"))}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, testing::HasSubstr("[INFO] K8s cluster agent removed\n"));
}

// The annotation KEY's value on the applied DaemonSet, as the template writes it (one line).
std::string AppliedAnnotation(const std::string& applied, const std::string& key) {
  const std::string daemonSet = applied.substr(applied.find("\nkind: DaemonSet\n"));
  const size_t at = daemonSet.find(key + ": \"") + key.size() + 3;
  return daemonSet.substr(at, daemonSet.find('"', at) - at);
}

// A re-run with the same values applies the same text: the install's time is the recorded one.
TEST_F(E2ETest, ARerunWithTheSameValuesKeepsTheInstallTime) {
  const std::vector<std::string> args = {"--gateway", "gw.example:8443", "--ou",
                                         "u1",        "--cluster-name",  "prod",
                                         "--token",   "t0k3n-value"};
  ASSERT_EQ(Run(args, {{"FAKE_FIRST_INSTALL", "1"}}).exitCode, 0);
  const std::string first = Applied();
  const std::string checksum = AppliedAnnotation(first, "agent.zandrel.io/values-sha256");
  ASSERT_EQ(checksum.size(), 64u);
  // The agent as that run left it, installed at another time.
  const std::string installed =
      scratch.Write("installed",
                    "{\"agent.zandrel.io/installed-by\":\"zandrel-k8s-agent 1.0.0\","
                    "\"agent.zandrel.io/installed-at\":\"2026-12-01T10:00:00Z\","
                    "\"agent.zandrel.io/values-sha256\":\"" +
                        checksum + "\",\"agent.zandrel.io/settings\":\"{}\"}\n[]\n{}\n");
  ASSERT_EQ(Run(args, {{"FAKE_INSTALLED", installed}}).exitCode, 0);
  const std::string again = Applied();
  EXPECT_EQ(AppliedAnnotation(again, "agent.zandrel.io/installed-at"), "2026-12-01T10:00:00Z");
  const std::string at = AppliedAnnotation(first, "agent.zandrel.io/installed-at");
  std::string expected = first;
  for (size_t found; (found = expected.find(at)) != std::string::npos;)
    expected.replace(found, at.size(), "2026-12-01T10:00:00Z");
  EXPECT_EQ(again, expected);

  // Another token is another pod template: the time is this run's.
  std::vector<std::string> rotated = args;
  rotated.back() = "n3w-t0k3n-value";
  ASSERT_EQ(Run(rotated, {{"FAKE_INSTALLED", installed}}).exitCode, 0);
  EXPECT_NE(AppliedAnnotation(Applied(), "agent.zandrel.io/installed-at"), "2026-12-01T10:00:00Z");
  EXPECT_NE(AppliedAnnotation(Applied(), "agent.zandrel.io/values-sha256"), checksum);
}

// A render needs no kubeconfig and runs no kubectl: the fake one logs nothing.
TEST_F(E2ETest, ARenderRunsNoKubectlAndNeedsNoKubeconfig) {
  auto result = Run({"--render", "--gateway", "gw.example:8443", "--ou", "u1", "--cluster-name",
                     "prod", "--token-secret", "vault-gateway:jwt"},
                    {{"KUBECONFIG", ":::"}, {"SUDO_USER", "nobody"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, installer::ScreenLines(
                            "Rendered for GitOps: the Secret vault-gateway (key jwt) must exist in "
                            "namespace zandrel-collector-agent before the agents start\n"));
  EXPECT_THAT(result.out, testing::HasSubstr("\nkind: DaemonSet\n"));
  EXPECT_FALSE(std::filesystem::exists(kubectlDir + "/log"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace e2e
