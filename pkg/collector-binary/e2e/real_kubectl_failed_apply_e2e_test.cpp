// A failed apply, with the real kubectl: what the tool removes of what its run made, and the line
// that says how to remove the rest.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "e2e/real_kubectl_fixture.hpp"
#include "installer/common/screen_lines.hpp"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFailed = installer::ScreenLines(
    "[ERROR] Deployment failed: failed to apply manifests: exit status 1\n"
    "  The agent may be partly installed; remove it with: zandrel-k8s-agent --uninstall\n");

std::vector<std::string> With(std::vector<std::string> args, const std::string& more) {
  args.push_back(more);
  return args;
}

// The cluster refuses the ClusterRole, seen only at the apply: the rest was applied, and all of it
// was this run's.
TEST_F(RealKubectlTest, AFirstInstallWhoseApplyFailsRemovesWhatItMade) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.scenario = "forbidden"}));
  auto run = Tool(With(kInstall, "--skip-preflight"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out, EndsWith("Removing what this run made...\n"
                                "  Removed: namespace zandrel-collector-agent, clusterrole "
                                "zdr-k8s-agent, clusterrolebinding zdr-k8s-agent\n"));
  EXPECT_THAT(run.err, HasSubstr("Error from server (Forbidden): clusterroles"));
  EXPECT_THAT(run.err, EndsWith(kFailed));
  auto left = Kubectl({"get", "namespaces,clusterroles,clusterrolebindings", "-o", "name"});
  EXPECT_EQ(left.out, "");
  EXPECT_EQ(left.exitCode, 0) << left.err;
}

// Over an installed agent nothing is the run's own: nothing is removed.
TEST_F(RealKubectlTest, AReinstallWhoseApplyFailsRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.scenario = "secretrefused"}));
  ASSERT_EQ(Tool(kInstall).exitCode, 0);
  std::vector<std::string> again = kInstall;
  again.back() = "token-two";
  auto run = Tool(again);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out, Not(HasSubstr("Remov")));
  EXPECT_THAT(run.err, HasSubstr("admission webhook \"secrets.corp\" denied the request"));
  EXPECT_THAT(run.err, EndsWith(kFailed));
  auto left = Kubectl({"get", "namespace/" + kNs, "daemonset/zdr-k8s-agent", "-n", kNs,
                       "clusterrole/zdr-k8s-agent", "-o", "name"});
  EXPECT_EQ(left.out,
            "namespace/zandrel-collector-agent\ndaemonset.apps/zdr-k8s-agent\n"
            "clusterrole.rbac.authorization.k8s.io/zdr-k8s-agent\n");
}

}  // namespace
}  // namespace e2e
