// The commands the tool prints, pasted into a shell, reach the cluster the run reached: two test
// API servers on 127.0.0.1 behind two contexts of one kubeconfig, the real kubectl, the built
// tool, and every printed kubectl line run as an operator would.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/common/screen_lines.hpp"
#include "testsupport/kube_api_server.hpp"
#include "testsupport/kubectl_clients.hpp"
#include "testsupport/scratch_dir.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class RealKubectlContextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testsupport::RealKubectlMissing("1.32");
    if (!missing.empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    for (auto [server, name] : {std::pair{&chosen_, "chosen"}, std::pair{&other_, "other"}}) {
      std::filesystem::create_directories(scratch_.path() + "/" + name);
      std::string why;
      *server = testsupport::KubeApiServer::Start(scratch_.path() + "/" + name, {}, why);
      ASSERT_TRUE(*server) << why;
    }
    // One kubeconfig in a folder whose name needs quoting; its current context is the other
    // cluster, as when the operator last worked there.
    kubeconfig_ =
        scratch_.Write("a b/kc",
                       "apiVersion: v1\nkind: Config\nclusters:\n"
                       "- name: chosen\n  cluster:\n    server: " +
                           chosen_->url() +
                           "\n"
                           "- name: other\n  cluster:\n    server: " +
                           other_->url() +
                           "\n"
                           "users:\n- name: test\n  user:\n    token: test-bearer\n"
                           "contexts:\n"
                           "- name: staging\n  context:\n    cluster: chosen\n    user: test\n"
                           "- name: prod\n  context:\n    cluster: other\n    user: test\n"
                           "current-context: prod\n");
    bin_ = scratch_.path() + "/bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_symlink(ZKA_BINARY, bin_ + "/zandrel-k8s-agent");
  }

  // A command line as an operator's shell runs it, with KUBECONFIG naming the same file: a line
  // without its --context would reach the current context's cluster.
  testsupport::ProcessResult Shell(const std::string& line) {
    return testsupport::RunProcess(
        {"/bin/sh", "-c", line},
        testsupport::EnvironmentWith({{"PATH", bin_ + ":" + testsupport::PathWithKubectl("1.32")},
                                      {"HOME", scratch_.path() + "/home"},
                                      {"KUBECONFIG", kubeconfig_},
                                      {"EDITOR", "true"},
                                      {"ZANDREL_GATEWAY_TOKEN", ""},
                                      {"ZANDREL_API_KEY_SECRET", ""}}));
  }

  static size_t Changes(const testsupport::KubeApiServer& server) {
    size_t changes = 0;
    for (const auto& request : server.Requests())
      if (request["method"] != "GET") ++changes;
    return changes;
  }

  testsupport::ScratchDir scratch_;
  std::unique_ptr<testsupport::KubeApiServer> chosen_, other_;
  std::string kubeconfig_, bin_;
};

TEST_F(RealKubectlContextsTest, EveryPrintedCommandReachesOnlyTheChosenCluster) {
  const std::string target = " --kubeconfig '" + kubeconfig_ + "' --context staging";
  auto install = Shell(
      "zandrel-k8s-agent --gateway 127.0.0.1:4318 --ou u1 --token token-one "
      "--skip-data-check" +
      target);
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  EXPECT_THAT(install.out, HasSubstr("Cluster: staging (" + chosen_->url() + ")\n"));
  EXPECT_EQ(Changes(*other_), 0u);

  // The report's commands, each beginning with the run's kubeconfig and context.
  std::vector<std::string> kubectlLines, toolLines;
  std::istringstream out(install.out);
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("    kubectl ")) kubectlLines.push_back(line.substr(4));
    if (line.starts_with("    zandrel-k8s-agent ")) toolLines.push_back(line.substr(4));
  }
  ASSERT_EQ(kubectlLines.size(), 6u) << install.out;
  ASSERT_EQ(toolLines.size(), 1u);
  for (const std::string& line : kubectlLines)
    EXPECT_THAT(line, ::testing::StartsWith("kubectl" + target + " ")) << line;
  EXPECT_EQ(toolLines[0], "zandrel-k8s-agent --uninstall" + target);

  // Each runs unattended (a log followed for ever is read once instead).
  for (std::string line : kubectlLines) {
    if (line.ends_with(" -f")) line.resize(line.size() - 3);
    auto ran = Shell(line);
    EXPECT_EQ(ran.exitCode, 0) << line << "\n" << ran.err;
  }
  EXPECT_NE(Shell("kubectl" + target + " get namespace zandrel-collector-agent").exitCode, 0)
      << "the printed deletes removed the namespace from the chosen cluster";

  // Installed again, and removed with the printed line of the tool's own.
  ASSERT_EQ(Shell("zandrel-k8s-agent --gateway 127.0.0.1:4318 --ou u1 --token token-one "
                  "--skip-data-check" +
                  target)
                .exitCode,
            0);
  auto uninstall = Shell(toolLines[0]);
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.err;
  EXPECT_THAT(uninstall.out, HasSubstr("Cluster: staging (" + chosen_->url() + ")\n"));
  EXPECT_NE(Shell("kubectl" + target + " get clusterrole zdr-k8s-agent").exitCode, 0);

  // The current context's cluster was never changed.
  EXPECT_EQ(Changes(*other_), 0u);
  EXPECT_GT(Changes(*chosen_), 0u);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The real kubectl's words for a port with nothing listening stop every mode before anything is
// tried, and the test server that holds the context's credentials is never asked to change.
TEST_F(RealKubectlContextsTest, AServerThatIsNotThereStopsEveryMode) {
  const std::string gone = scratch_.Write(
      "gone/kc",
      "apiVersion: v1\nkind: Config\nclusters:\n- name: gone\n  cluster:\n    server: "
      "https://127.0.0.1:1\nusers:\n- name: test\n  user:\n    token: test-bearer\n"
      "contexts:\n- name: gone\n  context:\n    cluster: gone\n    user: test\n"
      "current-context: gone\n");
  const std::string refused =
      "cannot reach the cluster: The connection to the server 127.0.0.1:1 was refused - did you "
      "specify the right host or port?\n"
      "  Hint: check the kubeconfig's server and credentials (kubectl --kubeconfig " +
      gone + " cluster-info)\n";
  struct Case {
    std::string args, prefix;
  };
  const Case cases[] = {
      {"--gateway 127.0.0.1:4318 --ou u1 --token token-one", "[ERROR] Deployment failed: "},
      {"--gateway 127.0.0.1:4318 --ou u1 --token token-one --skip-preflight",
       "[ERROR] Deployment failed: "},
      {"--status", "[ERROR] Status failed: "},
      {"--uninstall", "[ERROR] Uninstall failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto run = Shell("zandrel-k8s-agent " + c.args + " --kubeconfig " + gone);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, installer::ScreenLines(c.prefix + refused));
    EXPECT_THAT(run.out, HasSubstr("Cluster: gone (https://127.0.0.1:1)\n"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Applying")));
  }
  // The dry run renders all the same, after one line in the tool's words: none of kubectl's.
  auto dry = Shell(
      "zandrel-k8s-agent --gateway 127.0.0.1:4318 --ou u1 --token token-one "
      "--cluster-name c1 --dry-run --kubeconfig " +
      gone);
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_THAT(dry.err, HasSubstr(installer::ScreenLines(
                           "Cluster: gone (https://127.0.0.1:1)\n"
                           "[WARN] Could not read the cluster (cannot reach the cluster: The "
                           "connection to the server 127.0.0.1:1 was refused - did you "
                           "specify the right host or port?): rendering with the options "
                           "given\n"
                           "Printing the OTel Collector manifest (dry run)...\n")));
  EXPECT_THAT(dry.err, ::testing::Not(HasSubstr("memcache")));
  EXPECT_THAT(dry.out, HasSubstr("kind: DaemonSet\n"));
}

}  // namespace
}  // namespace e2e
