// A render for GitOps applied with the real kubectl as a sync would apply it, and a re-install
// with the same inputs, against the test API server.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/real_kubectl_fixture.hpp"
#include "installer/common/screen_lines.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kRender = {
    "--render",       "--gateway", "127.0.0.1:4318", "--ou",         "u1",
    "--cluster-name", "c1",        "--token-secret", "vault-gateway"};

// A render for GitOps, applied as a sync would apply it: kubectl alone, with the operator's
// Secret made first. --status then reports the agent as one the tool installed.
TEST_F(RealKubectlTest, ARenderAppliedByKubectlIsReportedByStatus) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // (kubectl create would send protobuf, which the test server does not read.)
  auto made = Kubectl({"apply", "-f",
                       scratch_.Write("operator.yaml",
                                      "apiVersion: v1\nkind: Namespace\nmetadata:\n"
                                      "  name: zandrel-collector-agent\n---\n"
                                      "apiVersion: v1\nkind: Secret\nmetadata:\n"
                                      "  name: vault-gateway\n"
                                      "  namespace: zandrel-collector-agent\n"
                                      "stringData:\n  token: token-one\n")});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto before = Requests().size();
  auto render = Tool(kRender);
  ASSERT_EQ(render.exitCode, 0) << render.err;
  EXPECT_EQ(render.err,
            installer::ScreenLines(
                "Rendered for GitOps: the Secret vault-gateway (key token) must exist in namespace "
                "zandrel-collector-agent before the agents start\n"));
  // The render ran no kubectl: the server heard nothing.
  EXPECT_EQ(Requests().size(), before);

  auto applied = Kubectl({"apply", "-f", scratch_.Write("agent.yaml", render.out)});
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("daemonset.apps/zdr-k8s-agent created\n"));
  EXPECT_THAT(applied.out, Not(HasSubstr("secret/")));

  auto status = Tool({"--status"});
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_THAT(status.out, HasSubstr(installer::ScreenLines(
                              "Installed: by zandrel-k8s-agent 1.0.0 (a render for GitOps, "
                              "no time); gateway 127.0.0.1:4318; unit u1; cluster name c1\n"
                              "Settings: token-secret=vault-gateway\n")));
  EXPECT_THAT(status.out, HasSubstr("DaemonSet ready: 1/1 pods\n"));
  EXPECT_THAT(status.out, Not(HasSubstr("changed after the agents started")));

  // A sync of the same render a day later changes nothing.
  now_ += std::chrono::hours(24);
  auto again = Tool(kRender);
  EXPECT_EQ(again.out, render.out);
  auto diff = Kubectl({"diff", "-f", scratch_.Write("again.yaml", again.out)});
  EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
  EXPECT_EQ(diff.out, "");
}

// Each object of the agent with its resourceVersion, one a line.
const std::vector<std::string> kVersions = {
    "get",
    "namespace/zandrel-collector-agent",
    "serviceaccount/zdr-k8s-agent",
    "secret/zdr-k8s-agent-token",
    "configmap/zdr-k8s-agent-config",
    "configmap/zdr-k8s-cluster-agent-config",
    "daemonset/zdr-k8s-agent",
    "deployment/zdr-k8s-cluster-agent",
    "clusterrole/zdr-k8s-agent",
    "clusterrolebinding/zdr-k8s-agent",
    "-n",
    "zandrel-collector-agent",
    "-o",
    "jsonpath={range .items[*]}{.kind}/{.metadata.name} {.metadata.resourceVersion}{\"\\n\"}{end}"};

// A re-run a day later with the same inputs applies the same text: no object changes.
TEST_F(RealKubectlTest, ASameInputsReinstallMovesNoResourceVersion) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_EQ(Tool(kInstall).exitCode, 0);
  const auto versions = Kubectl(kVersions);
  ASSERT_EQ(versions.exitCode, 0) << versions.err;
  ASSERT_EQ(std::count(versions.out.begin(), versions.out.end(), '\n'), 9) << versions.out;
  const std::vector<std::string> installedAt = {
      "get", "daemonset,deployment",
      "-n",  kNs,
      "-o",  "jsonpath={.items[*].metadata.annotations.agent\\.zandrel\\.io/installed-at}"};

  now_ += std::chrono::hours(24);
  auto again = Tool(kInstall);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Kubectl(kVersions).out, versions.out);
  EXPECT_EQ(Kubectl(installedAt).out, "2026-01-05T10:00:00Z 2026-01-05T10:00:00Z");

  // The manifest of the same inputs shows no difference from the installed agent.
  std::vector<std::string> dry = kInstall;
  dry.push_back("--dry-run");
  // In the apply's own form: a client-side diff would add the annotation a client-side apply
  // writes.
  auto diff = Kubectl({"diff", "--server-side", "--field-manager=zandrel-k8s-agent", "-f",
                       scratch_.Write("same.yaml", Tool(dry).out)});
  EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;

  // Another token is another pod template: the time is that run's.
  std::vector<std::string> rotated = kInstall;
  rotated.back() = "token-two";
  ASSERT_EQ(Tool(rotated).exitCode, 0);
  EXPECT_EQ(Kubectl(installedAt).out, "2026-01-06T10:00:00Z 2026-01-06T10:00:00Z");
}

}  // namespace
}  // namespace e2e
