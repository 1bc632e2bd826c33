// A settings record edited in the cluster, with the real kubectl: the run that cannot read it
// stops before anything changes, and the command it prints mends it.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/real_kubectl_fixture.hpp"
#include "installer/common/screen_lines.hpp"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST_F(RealKubectlTest, ARecordThatCannotBeReadStopsTheReinstallUntilRemoved) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_EQ(Tool(kInstall).exitCode, 0);
  auto edited = Kubectl({"annotate", "daemonset", "zdr-k8s-agent", "-n", kNs, "--overwrite",
                         "agent.zandrel.io/settings=[1,2]"});
  ASSERT_EQ(edited.exitCode, 0) << edited.err;
  const size_t before = Requests().size();

  auto run = Tool(kInstall);
  EXPECT_EQ(run.exitCode, 1);
  const std::string remove =
      "kubectl -n zandrel-collector-agent annotate daemonset zdr-k8s-agent "
      "agent.zandrel.io/settings-";
  EXPECT_EQ(run.err, installer::ScreenLines("[ERROR] Deployment failed: the installed agent's "
                                            "settings record cannot be read (not a JSON object): "
                                            "give the settings again, or remove the record with: " +
                                            remove + "\n"));
  auto requests = Requests();
  for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i]["method"], "GET");
  EXPECT_THAT(Tool({"--status"}).out,
              HasSubstr("Settings: the record cannot be read (not a JSON object)\n"));

  // The printed command, run as it is, mends it.
  std::vector<std::string> args;
  for (size_t at = 0, space; at < remove.size(); at = space + 1) {
    space = std::min(remove.find(' ', at), remove.size());
    args.push_back(remove.substr(at, space - at));
  }
  ASSERT_EQ(Kubectl({args.begin() + 1, args.end()}).exitCode, 0);
  auto again = Tool(kInstall);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, EndsWith("[INFO] K8s cluster agent deployed successfully!\n"));
}

}  // namespace
}  // namespace e2e
