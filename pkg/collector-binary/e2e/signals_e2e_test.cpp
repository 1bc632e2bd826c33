#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "testsupport/tls_server.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::vector<std::string> kDeployArgs = {
    "--gateway", "127.0.0.1:1", "--ou", "u1", "--cluster-name", "prod", "--token", "secret-t0ken"};

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Raises this process's core size limit while it lives; the tool inherits it.
class CoresAllowed {
 public:
  CoresAllowed() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    allowed_ = ::setrlimit(RLIMIT_CORE, &unlimited) == 0;
  }
  ~CoresAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  bool allowed() const { return allowed_; }

 private:
  rlimit saved_;
  bool allowed_ = false;
};

class SignalsE2ETest : public E2ETest {
 protected:
  // Starts the tool as the leader of its own process group, as a shell starts a job.
  testsupport::StartedProcess Start(const std::vector<std::string>& args,
                                    std::vector<std::pair<std::string, std::string>> vars,
                                    const std::string& cwd) {
    return testsupport::StartProcess(Argv(args), Environment(std::move(vars)),
                                     {.cwd = cwd, .ownProcessGroup = true});
  }

  // Waits until ready() holds, or the tool has ended, or long past any sane start-up.
  static bool WaitUntil(const testsupport::StartedProcess& tool,
                        const std::function<bool()>& ready) {
    for (int i = 0; i < 3000 && tool.Running(); ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
  }

  // The fake kubectl's pid once its apply waits.
  std::optional<pid_t> ApplyPid() const {
    std::string pid = testsupport::ReadFile(kubectlDir + "/apply-pid");
    if (pid.empty()) return std::nullopt;
    return std::stoi(pid);
  }

  std::string Work(const std::string& name) const {
    std::string dir = scratch.path() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Whether a process dying by SIGQUIT in dir leaves a core there on this system.
  bool CoresLandIn(const std::string& dir) const {
    std::string pattern = testsupport::ReadFile("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern.starts_with("|") || pattern.find('/') != std::string::npos)
      return false;
    testsupport::RunProcess({"/bin/sh", "-c", "kill -QUIT $$"}, {"PATH=/usr/bin:/bin"}, "", dir);
    return !scratch.List(std::filesystem::path(dir).filename()).empty();
  }

  // The tool under the sanitizers keeps cores off by itself; let it leave that to the tool.
  static std::pair<std::string, std::string> SanitizerAllowsCores() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS", std::string(options && *options ? std::string(options) + ":" : "") +
                                "disable_coredump=0"};
  }
};

TEST_F(SignalsE2ETest, ASignalDuringApplyReachesKubectlRemovesTheManifestAndEndsTheTool) {
  struct Case {
    int sig;
    std::string name;
    bool toGroup;  // as Ctrl-C sends it; else to the tool alone, as kill(1) does
  };
  const std::vector<Case> cases = {
      {SIGINT, "INT", true},   {SIGTERM, "TERM", true},  {SIGHUP, "HUP", true},
      {SIGQUIT, "QUIT", true}, {SIGTERM, "TERM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.toGroup ? " to the group" : " to the tool"));
    std::filesystem::remove(kubectlDir + "/log");
    std::filesystem::remove(kubectlDir + "/apply-pid");
    auto tool = Start(kDeployArgs, {{"FAKE_APPLY_SLEEP", "60"}}, Work("work-" + c.name));
    ASSERT_TRUE(WaitUntil(tool, [&] { return ApplyPid().has_value(); }));
    // While kubectl applies, the manifest with the token is in TMPDIR.
    ASSERT_EQ(scratch.List("tmp").size(), 1u);

    ASSERT_EQ(::kill(c.toGroup ? -tool.pid() : tool.pid(), c.sig), 0);
    testsupport::ProcessResult result = tool.Wait();

    EXPECT_EQ(result.signal, c.sig) << result.err;
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_THAT(result.out, HasSubstr("Applying Kubernetes manifests...\n"));
    EXPECT_THAT(testsupport::ReadFile(kubectlDir + "/log"), HasSubstr("\nsignal " + c.name + "\n"));
    EXPECT_TRUE(Gone(*ApplyPid()));
    EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  }
}

TEST_F(SignalsE2ETest, SigquitLeavesNoCoreFileWhateverTheLimit) {
  CoresAllowed cores;
  const std::string control = Work("control");
  if (!cores.allowed() || !CoresLandIn(control))
    GTEST_SKIP() << "this system writes no core files into the working directory";

  const std::string work = Work("work");
  auto tool = Start(kDeployArgs, {{"FAKE_APPLY_SLEEP", "60"}, SanitizerAllowsCores()}, work);
  ASSERT_TRUE(WaitUntil(tool, [&] { return ApplyPid().has_value(); }));
  ASSERT_EQ(::kill(-tool.pid(), SIGQUIT), 0);
  testsupport::ProcessResult result = tool.Wait();

  EXPECT_EQ(result.signal, SIGQUIT) << result.err;
  EXPECT_THAT(scratch.List("work"), IsEmpty());
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

TEST_F(SignalsE2ETest, CtrlCDuringTheApiKeyExchangeLeavesNothingInTmpdir) {
  testsupport::TestCa ca;
  const std::string caFile = scratch.Write("ca.pem", ca.certificatePem());
  testsupport::TestHttpsServer server(ca.Issue({}, {"127.0.0.1"}), [](const auto&) {
    return testsupport::ScriptedReply{.bytes = "", .hang = true};
  });
  auto tool = Start(
      {"--gateway", server.address(), "--ou", "u1", "--cluster-name", "prod", "--api-key-id",
       "agent-key", "--api-key-secret", "s3cret"},
      {{"SSL_CERT_FILE", caFile}, {"SSL_CERT_DIR", ""}, {"HTTPS_PROXY", ""}, {"https_proxy", ""}},
      Work("work"));
  ASSERT_TRUE(WaitUntil(tool, [&] { return !server.requests().empty(); }));
  ASSERT_EQ(scratch.List("tmp").size(), 1u);

  ASSERT_EQ(::kill(-tool.pid(), SIGINT), 0);
  testsupport::ProcessResult result = tool.Wait();

  EXPECT_EQ(result.signal, SIGINT) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Exchanging API key for gateway token...\n"));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  EXPECT_THAT(Calls(), IsEmpty());
}

}  // namespace
}  // namespace e2e
