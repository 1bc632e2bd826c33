#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"

namespace e2e {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::vector<std::string> kDeploy = {"--gateway", "gw", "--ou", "u", "--token", "t"};

std::vector<std::string> With(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every other place the search would look holds a kubeconfig too, so that a run that lost the
// operator's choice on the way would show it.
class KubeconfigE2ETest : public E2ETest {
 protected:
  KubeconfigE2ETest()
      : homeConfig(scratch.Write("home/.kube/config", "")),
        envConfig(scratch.Write("env/config", "")),
        named(scratch.Write("named/config", "")) {}

  std::string homeConfig, envConfig, named;
};

TEST_F(KubeconfigE2ETest, NamedKubeconfigReachesEveryKubectlRun) {
  struct Case {
    std::vector<std::string> args;
    size_t runs;
  };
  const Case cases[] = {
      {kDeploy, 10},
      {With(kDeploy, {"--dry-run"}), 1},
      {{"--uninstall"}, 2},
      {{"--status"}, 8},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = With(c.args, {"--kubeconfig", named});
    SCOPED_TRACE(testing::PrintToString(args));
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run(args, {{"KUBECONFIG", envConfig}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    auto calls = Calls();
    EXPECT_THAT(calls, SizeIs(c.runs));
    for (const auto& call : calls) EXPECT_EQ(call.kubeconfig, named);
  }
}

TEST_F(KubeconfigE2ETest, MissingNamedKubeconfigFailsBeforeAnyKubectlRun) {
  const std::string typo = scratch.path() + "/named/confg\t";
  const std::string error = "kubeconfig \"" + scratch.path() + "/named/confg\\t\" does not exist\n";
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  const Case cases[] = {
      {kDeploy, "[ERROR] Deployment failed: "},
      {With(kDeploy, {"--dry-run"}), "[ERROR] Deployment failed: "},
      {{"--uninstall"}, "[ERROR] Uninstall failed: "},
      // A dry run stands for the real one, which would stop here.
      {{"--uninstall", "--dry-run"}, "[ERROR] Uninstall failed: "},
      {{"--status"}, "[ERROR] Status failed: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = With(c.args, {"-kubeconfig=" + typo});
    SCOPED_TRACE(testing::PrintToString(args));
    auto result = Run(args, {{"KUBECONFIG", envConfig}});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.prefix + error);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(Calls(), IsEmpty());
    EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  }
}

TEST_F(KubeconfigE2ETest, KubeconfigListReachesKubectlAsInherited) {
  struct Case {
    std::string list, seen;
  };
  const Case cases[] = {
      {envConfig + ":" + named, envConfig + ":" + named},
      {scratch.path() + "/gone:" + named + ":", scratch.path() + "/gone:" + named + ":"},
      // Nothing of the list exists: the search goes on as for a missing single file.
      {scratch.path() + "/gone:" + scratch.path() + "/lost", homeConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run(kDeploy, {{"KUBECONFIG", c.list}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    auto calls = Calls();
    EXPECT_THAT(calls, SizeIs(10));
    for (const auto& call : calls) EXPECT_EQ(call.kubeconfig, c.seen);
  }
}

}  // namespace
}  // namespace e2e
