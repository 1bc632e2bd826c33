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
#include "installer/common/screen_lines.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "testsupport/tls_server.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::vector<std::string> kDeployArgs = {
    "--gateway", "127.0.0.1:1", "--ou", "u1", "--cluster-name", "prod", "--token", "secret-t0ken"};
// The same with a context, which the tool's last words name.
const std::vector<std::string> kDeployInContext = {
    "--gateway", "127.0.0.1:1", "--ou", "u1", "--context", "prod", "--token", "secret-t0ken"};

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
                                    const std::string& cwd,
                                    testsupport::StartOptions options = {}) {
    options.cwd = cwd;
    options.ownProcessGroup = true;
    return testsupport::StartProcess(Argv(args), Environment(std::move(vars)), options);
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

  // A pid the fake kubectl wrote into a file of its folder.
  std::optional<pid_t> PidIn(const std::string& name) const {
    std::string pid = testsupport::ReadFile(kubectlDir + "/" + name);
    if (pid.empty()) return std::nullopt;
    return std::stoi(pid);
  }
  // The fake kubectl's pid once its apply waits.
  std::optional<pid_t> ApplyPid() const { return PidIn("apply-pid"); }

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
    bool toGroup;        // as Ctrl-C sends it; else to the tool alone, as kill(1) does
    std::string passed;  // what kubectl gets
  };
  const std::vector<Case> cases = {
      {SIGINT, "INT", true, "INT"},
      {SIGTERM, "TERM", true, "TERM"},
      {SIGHUP, "HUP", true, "HUP"},
      {SIGQUIT, "QUIT", true, "QUIT"},
      {SIGTERM, "TERM", false, "TERM"},
      {SIGALRM, "ALRM", false, "TERM"},
      {SIGUSR1, "USR1", false, "TERM"},
      {SIGUSR2, "USR2", false, "TERM"},
      {SIGVTALRM, "VTALRM", false, "TERM"},
      {SIGPROF, "PROF", false, "TERM"},
      {SIGXCPU, "XCPU", false, "TERM"},
      {SIGXFSZ, "XFSZ", false, "TERM"},
      {SIGIO, "IO", false, "TERM"},
      {SIGPWR, "PWR", false, "TERM"},
      {SIGSTKFLT, "STKFLT", false, "TERM"},
      // A fault of the tool's own, as far as it knows.
      {SIGABRT, "ABRT", false, "TERM"},
      {SIGSEGV, "SEGV", false, "TERM"},
      {SIGBUS, "BUS", false, "TERM"},
      {SIGFPE, "FPE", false, "TERM"},
      {SIGILL, "ILL", false, "TERM"},
      {SIGSYS, "SYS", false, "TERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.toGroup ? " to the group" : " to the tool"));
    std::filesystem::remove(kubectlDir + "/log");
    std::filesystem::remove(kubectlDir + "/apply-pid");
    auto tool = Start(kDeployInContext, {{"FAKE_APPLY_SLEEP", "60"}, {"FAKE_CONTEXTS", "prod"}},
                      Work("work-" + c.name));
    ASSERT_TRUE(WaitUntil(tool, [&] { return ApplyPid().has_value(); }));
    // While kubectl applies, the manifest with the token is in TMPDIR.
    ASSERT_EQ(scratch.List("tmp").size(), 1u);

    ASSERT_EQ(::kill(c.toGroup ? -tool.pid() : tool.pid(), c.sig), 0);
    testsupport::ProcessResult result = tool.Wait();

    EXPECT_EQ(result.signal, c.sig) << result.err;
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_THAT(result.out, HasSubstr("Applying Kubernetes manifests...\n"));
    // What the apply may have left, and how to remove it from this cluster.
    EXPECT_THAT(result.err, testing::EndsWith("[WARN] Interrupted: the agent may be partly "
                                              "installed; remove it with:\n  zandrel-k8s-agent "
                                              "--uninstall --context prod\n"));
    EXPECT_THAT(testsupport::ReadFile(kubectlDir + "/log"),
                HasSubstr("\nsignal " + c.passed + "\n"));
    // Nothing of the run is left: kubectl, nor what it started.
    EXPECT_TRUE(testsupport::Ended(*ApplyPid()));
    EXPECT_TRUE(testsupport::Ended(PidIn("apply-sleeper-pid").value_or(0)));
    EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  }
}

// A first install's pre-flight makes the namespace; stopped there, the tool removes it again.
TEST_F(SignalsE2ETest, ASignalDuringAFirstPreflightRemovesTheNamespaceItMade) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(kubectlDir + "/log");
    std::filesystem::remove(kubectlDir + "/dry-run-pid");
    auto tool = Start(
        kDeployInContext,
        {{"FAKE_DRY_RUN_SLEEP", "60"}, {"FAKE_FIRST_INSTALL", "1"}, {"FAKE_CONTEXTS", "prod"}},
        Work("work-" + std::to_string(sig)));
    ASSERT_TRUE(WaitUntil(tool, [&] { return PidIn("dry-run-pid").has_value(); }));

    ASSERT_EQ(::kill(-tool.pid(), sig), 0);
    testsupport::ProcessResult result = tool.Wait();

    EXPECT_EQ(result.signal, sig) << result.err;
    auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args, (std::vector<std::string>{"--context", "prod", "delete",
                                                           "namespace", "zandrel-collector-agent",
                                                           "--ignore-not-found", "--wait=false"}));
    // Nothing was applied, and what the pre-flight made is gone again.
    EXPECT_THAT(result.err, testing::EndsWith("[WARN] Interrupted before anything was applied; "
                                              "the namespace\n  zandrel-collector-agent the "
                                              "pre-flight made is removed again\n"));
    EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  }
}

// Each phase of a run says, on a line of its own, what a signal there leaves and what to run.
TEST_F(SignalsE2ETest, ASignalAtEachPhaseSaysWhatItLeftOnALineOfItsOwn) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string waitsIn;  // an argument of the kubectl call the phase waits in
    std::string said;
  };
  std::vector<std::string> uninstall = {"--uninstall", "--context", "prod"};
  const std::vector<Case> cases = {
      {"pre-flight of a re-install",
       kDeployInContext,
       {{"FAKE_HANG_ON", "apply --dry-run=server *"}},
       "--dry-run=server",
       "[WARN] Interrupted before anything was applied\n"},
      // A line of dots is open: the words begin on a line of their own.
      {"rollout wait",
       kDeployInContext,
       {{"FAKE_DAEMONSET_WATCH", "1 1 2 2 0"}},
       "--watch",
       "[WARN] Interrupted: the agent is applied and still rolling out: check it with\n"
       "  zandrel-k8s-agent --status --context prod, or remove it with\n"
       "  zandrel-k8s-agent --uninstall --context prod\n"},
      {"data check",
       kDeployInContext,
       {{"FAKE_HANG_ON", "get --raw *"}},
       "--raw",
       "[WARN] Interrupted: the agent is applied and ready; the data check did not\n"
       "  finish: check it with zandrel-k8s-agent --status --context prod\n"},
      {"uninstall",
       uninstall,
       {{"FAKE_HANG_ON", "delete namespace *"}},
       "delete",
       "[WARN] Interrupted: the agent may be partly removed: run\n"
       "  zandrel-k8s-agent --uninstall --context prod again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(kubectlDir + "/log");
    std::filesystem::remove(kubectlDir + "/hang-pid");
    auto vars = c.vars;
    vars.emplace_back("FAKE_CONTEXTS", "prod");
    auto tool = Start(c.args, vars, Work("work"));
    ASSERT_TRUE(WaitUntil(tool, [&] {
      return testsupport::ReadFile(kubectlDir + "/log").find("arg=" + c.waitsIn + "\n") !=
             std::string::npos;
    }));
    // Long enough for the tool to have read what kubectl said and to be waiting again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ASSERT_EQ(::kill(-tool.pid(), SIGINT), 0);
    testsupport::ProcessResult result = tool.Wait();

    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_THAT("\n" + result.err, testing::EndsWith("\n" + c.said));
    // Whatever was left open on standard output is ended before the words.
    EXPECT_THAT(result.out, testing::EndsWith("\n"));
    if (c.name == "rollout wait") {
      EXPECT_THAT(result.out, testing::EndsWith(".\n"));
    }
    EXPECT_TRUE(testsupport::Ended(PidIn("hang-pid").value_or(0)));
    EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  }
}

TEST_F(SignalsE2ETest, AHangUpIgnoredByTheCallerIsIgnoredByKubectlToo) {
  // As nohup starts it; the hang-up reaches kubectl's group as well as the tool's.
  auto tool = Start(kDeployArgs, {{"FAKE_APPLY_SLEEP", "1"}}, Work("work"), {.ignored = {SIGHUP}});
  ASSERT_TRUE(WaitUntil(tool, [&] { return ApplyPid().has_value(); }));
  ::kill(-tool.pid(), SIGHUP);
  ::kill(-*ApplyPid(), SIGHUP);
  testsupport::ProcessResult result = tool.Wait();

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Manifests applied successfully\n"));
  EXPECT_THAT(testsupport::ReadFile(kubectlDir + "/log"), Not(HasSubstr("signal")));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

TEST_F(SignalsE2ETest, AChildKubectlLeavesHoldingItsOutputIsStoppedAndTheAnswerUsed) {
  // No cluster name: it is looked up.
  auto tool = Start({"--gateway", "127.0.0.1:1", "--ou", "u1", "--token", "secret-t0ken"},
                    {{"FAKE_CONTEXT_LEAVES", "1"}}, Work("work"));
  testsupport::ProcessResult result = tool.Wait();

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Detected cluster name: test-cluster\n"));
  EXPECT_TRUE(testsupport::Ended(PidIn("left-pid").value_or(0)));
}

TEST_F(SignalsE2ETest, AFailedWriteStopsTheRunWithStatusOne) {
  using testsupport::Sink;
  const std::string banner =
      "[INFO] Zandrel K8s Agent v1.0.0\n==================================================\n\n";
  const std::string summary =
      "Printing the OTel Collector manifest (dry run)...\n  Gateway IP: 127.0.0.1:1\n"
      "  Organizational Unit: u1\n  Cluster Name: prod\n\n";
  const std::string pipe = "failed to write to standard output: broken pipe\n";
  const std::string full = "failed to write to standard output: no space left on device\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Sink out, err;
    std::string stderrText;
  };
  std::vector<std::string> dryRun = kDeployArgs;
  dryRun.push_back("--dry-run");
  const std::vector<Case> cases = {
      {"deploy, reader gone", kDeployArgs, Sink::kClosedPipe, Sink::kPipe,
       "[ERROR] Deployment failed: " + pipe},
      {"deploy, disk full", kDeployArgs, Sink::kFull, Sink::kPipe,
       "[ERROR] Deployment failed: " + full},
      {"dry run, disk full", dryRun, Sink::kFull, Sink::kPipe,
       banner + kFakeCluster + summary + "[ERROR] Deployment failed: " + full},
      {"dry run, standard error full", dryRun, Sink::kPipe, Sink::kFull, ""},
      {"uninstall, reader gone",
       {"--uninstall"},
       Sink::kClosedPipe,
       Sink::kPipe,
       "[ERROR] Uninstall failed: " + pipe},
      {"dry uninstall, disk full",
       {"--uninstall", "--dry-run"},
       Sink::kFull,
       Sink::kPipe,
       banner + kFakeCluster + "[ERROR] Uninstall failed: " + full},
      {"status, disk full",
       {"--status"},
       Sink::kFull,
       Sink::kPipe,
       "[ERROR] Status failed: " + full},
      {"version, disk full", {"--version"}, Sink::kFull, Sink::kPipe, "[ERROR] " + full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(kubectlDir + "/log");
    auto tool = Start(c.args, {}, Work("work"), {.out = c.out, .err = c.err});
    testsupport::ProcessResult result = tool.Wait();

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, installer::ScreenLines(c.stderrText));
    // Stopped before anything reached the cluster: only the kubeconfig was read, and a dry run
    // has read the namespace and the settings the installed agent keeps, as it does before it
    // prints anything on standard output.
    for (const auto& call : Calls())
      EXPECT_TRUE(call.args[1] == "view" || call.args == installer::NamespaceFieldsArgs() ||
                  call.args == installer::InstalledAgentArgs());
    if (c.args != dryRun) {
      EXPECT_THAT(Calls(), testing::SizeIs(testing::Le(1u)));
    }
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
  // The token is settled before the private folder is made.
  ASSERT_THAT(scratch.List("tmp"), IsEmpty());

  ASSERT_EQ(::kill(-tool.pid(), SIGINT), 0);
  testsupport::ProcessResult result = tool.Wait();

  EXPECT_EQ(result.signal, SIGINT) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Exchanging API key for gateway token...\n"));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  // Only the kubeconfig was read: nothing reached the cluster.
  ASSERT_THAT(Calls(), testing::SizeIs(1));
  EXPECT_EQ(Calls()[0].args[1], "view");
}

}  // namespace
}  // namespace e2e
