#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"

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
      {kDeploy, 17},
      {With(kDeploy, {"--dry-run"}), 3},
      {{"--uninstall"}, 5},
      // Each agent's page read twice, a second apart.
      {{"--status", kFakeWindow}, 13},
  };
  // kubectl ignores KUBECONFIG when given a file, and so does the tool: even one naming nothing.
  for (const std::string& variable : {envConfig, scratch.path() + "/env/typo"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = With(c.args, {"--kubeconfig", named});
      SCOPED_TRACE(variable + " " + testing::PrintToString(args));
      std::filesystem::remove(kubectlDir + "/log");
      auto result = Run(args, {{"KUBECONFIG", variable}});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      auto calls = Calls();
      EXPECT_THAT(calls, SizeIs(c.runs));
      for (const auto& call : calls) EXPECT_EQ(call.kubeconfig, named);
    }
  }
}

TEST_F(KubeconfigE2ETest, MissingNamedKubeconfigFailsBeforeAnyKubectlRun) {
  const std::string typo = scratch.path() + "/named/confg\t";
  struct Naming {
    std::vector<std::string> option;
    std::string variable, error;
  };
  const Naming namings[] = {
      {{"-kubeconfig=" + typo},
       envConfig,
       "kubeconfig \"" + scratch.path() + "/named/confg\\t\" does not exist\n"},
      {{}, typo, "KUBECONFIG \"" + scratch.path() + "/named/confg\\t\" names no existing file\n"},
      {{},
       typo + ":" + scratch.path() + "/lost",
       "KUBECONFIG \"" + scratch.path() + "/named/confg\\t:" + scratch.path() +
           "/lost\" names no existing file\n"},
      {{}, ":::", "KUBECONFIG \":::\" names no existing file\n"},
  };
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
  for (const Naming& n : namings) {
    for (const Case& c : cases) {
      std::vector<std::string> args = With(c.args, n.option);
      SCOPED_TRACE(n.variable + " " + testing::PrintToString(args));
      auto result = Run(args, {{"KUBECONFIG", n.variable}});
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, installer::ScreenLines(c.prefix + n.error));
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_THAT(Calls(), IsEmpty());
      EXPECT_THAT(scratch.List("tmp"), IsEmpty());
    }
  }
}

TEST_F(KubeconfigE2ETest, KubeconfigListReachesKubectlAsInherited) {
  struct Case {
    std::string list, seen;
  };
  const Case cases[] = {
      {envConfig + ":" + named, envConfig + ":" + named},
      {scratch.path() + "/gone:" + named + ":", scratch.path() + "/gone:" + named + ":"},
      // Empty: the search goes on.
      {"", homeConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run(kDeploy, {{"KUBECONFIG", c.list}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    auto calls = Calls();
    EXPECT_THAT(calls, SizeIs(17));
    for (const auto& call : calls) EXPECT_EQ(call.kubeconfig, c.seen);
  }
}

}  // namespace
}  // namespace e2e
