#include "installer/common/command.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "installer/common/kubeconfig.hpp"
#include "installer/common/screen_lines.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

template <typename T>
std::string ErrorOf(const Result<T>& result) {
  return result ? "" : result.error().message;
}

// Replaces every "$S" with the scratch directory.
std::string Expand(std::string text, const std::string& scratch) {
  for (size_t at; (at = text.find("$S")) != std::string::npos;) text.replace(at, 2, scratch);
  return text;
}

// Points some of this process's own descriptors at one file while it lives, so a test can see
// what a child inherited and in which order it arrived.
class Redirect {
 public:
  Redirect(std::initializer_list<int> fds, const std::string& path) {
    std::fflush(nullptr);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int fd : fds) {
      saved_.emplace_back(fd, ::dup(fd));
      ::dup2(file, fd);
    }
    ::close(file);
  }
  ~Redirect() {
    std::fflush(nullptr);
    for (auto [fd, copy] : saved_) {
      ::dup2(copy, fd);
      ::close(copy);
    }
  }

 private:
  std::vector<std::pair<int, int>> saved_;
};

class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

class CommandRunnerTest : public ::testing::Test {
 protected:
  CommandRunnerTest() {
    std::filesystem::create_directories(bin);
    env.Set("PATH", bin);
  }

  // Makes the helper program available as dir/name.
  void Install(const std::string& dir, const std::string& name) const {
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(child, dir + "/" + name);
  }
  std::string S(const std::string& text) const { return Expand(text, scratch.path()); }

  testsupport::ScratchDir scratch;
  const std::string child = testsupport::HelperProgram();
  const std::string bin = scratch.path() + "/bin";
  testsupport::MapEnvironment env;
  testsupport::RecordingOutput out;
  // No fall-back kubeconfig files, whatever this machine holds.
  SystemCommandRunner runner{env, out, {}, {}};
};

TEST_F(CommandRunnerTest, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{child, "exit", "0"}, ""},
      {{child, "exit", "3"}, "exit status 3"},
      {{child, "exit", "255"}, "exit status 255"},
      {{"/bin/sh", "-c", "exit 7"}, "exit status 7"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "signal: terminated"},
      {{child, "signal", "1"}, "signal: hangup"},
      {{child, "signal", "2"}, "signal: interrupt"},
      {{child, "signal", "3"}, "signal: quit"},
      {{child, "signal", "6"}, "signal: aborted"},
      {{child, "signal", "9"}, "signal: killed"},
      {{child, "signal", "10"}, "signal: user defined signal 1"},
      {{child, "signal", "11"}, "signal: segmentation fault"},
      {{child, "signal", "13"}, "signal: broken pipe"},
      {{child, "signal", "15"}, "signal: terminated"},
      {{child, "signal", "40"}, "signal: signal 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
    EXPECT_EQ(ErrorOf(runner.RunCommand(c.argv[0], args)), c.error);
    EXPECT_EQ(ErrorOf(runner.RunCommandWithOutput(c.argv[0], args)), c.error);
  }
}

TEST_F(CommandRunnerTest, SaysWhenACoreWasWritten) {
  // The helper raises its own soft limit; a hard limit of 0 or a pattern that hands the core
  // to another program leaves it to the system whether one is written.
  rlimit limit;
  std::string pattern = testsupport::ReadFile("/proc/sys/kernel/core_pattern");
  if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0 || pattern.empty() ||
      pattern.starts_with("|"))
    GTEST_SKIP() << "this system writes no core files here";
  EXPECT_EQ(ErrorOf(runner.RunCommand(child, {"core", scratch.path()})),
            "signal: aborted (core dumped)");
}

TEST_F(CommandRunnerTest, ReportsWhyAProgramDidNotStart) {
  scratch.Write("plain/zka-prog", "#!/bin/sh\n", 0644);
  scratch.Write("noshebang/zka-prog", "echo hi\n", 0755);
  std::filesystem::create_directories(scratch.path() + "/dir/zka-prog");
  struct Case {
    std::string name, path, error;
  };
  const std::vector<Case> cases = {
      {"", "$S/bin", "exec: no command"},
      {"zka-prog", "$S/empty", "exec: \"zka-prog\": executable file not found in $PATH"},
      {"zka-prog", "", "exec: \"zka-prog\": executable file not found in $PATH"},
      // Neither a file without execute permission nor a directory is a program.
      {"zka-prog", "$S/plain:$S/dir", "exec: \"zka-prog\": executable file not found in $PATH"},
      {"kubectl", "$S/empty", "exec: \"kubectl\": executable file not found in $PATH"},
      {"a\"b\n", "$S/empty", "exec: \"a\\\"b\\n\": executable file not found in $PATH"},
      // A name with a slash is started as it is, and the system's reason is passed on.
      {"$S/plain/zka-prog", "", "fork/exec $S/plain/zka-prog: permission denied"},
      {"$S/missing", "", "fork/exec $S/missing: no such file or directory"},
      {"$S/noshebang/zka-prog", "", "fork/exec $S/noshebang/zka-prog: exec format error"},
      // The program as found on PATH, with the entry's trailing slash and dots folded away.
      {"zka-prog", "$S/noshebang/", "fork/exec $S/noshebang/zka-prog: exec format error"},
      {"zka-prog", "$S/empty:$S//dir/../noshebang/./",
       "fork/exec $S/noshebang/zka-prog: exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with PATH=" + c.path);
    env.Set("PATH", S(c.path));
    EXPECT_EQ(ErrorOf(runner.RunCommand(S(c.name), {"exit", "0"})), S(c.error));
    EXPECT_EQ(ErrorOf(runner.RunCommandWithOutput(S(c.name), {"exit", "0"})), S(c.error));
  }
}

TEST_F(CommandRunnerTest, RefusesAProgramFoundThroughARelativePathEntry) {
  Install(scratch.path(), "zka-prog");
  Install(scratch.path() + "/rel", "zka-prog");
  Install(scratch.path() + "/abs", "zka-prog");
  InDirectory inScratch(scratch.path());
  const std::string relative =
      "exec: \"zka-prog\": cannot run executable found relative to current directory";
  const std::map<std::string, std::string> cases = {
      {"", "exec: \"zka-prog\": executable file not found in $PATH"},  // no entries at all
      {":", relative},  // but an empty entry in a list is the current directory
      {"$S/empty::$S/abs", relative},
      {".", relative},
      {"rel", relative},
      {"./rel", relative},
      {"$S/empty:rel:$S/abs", relative},
      {"$S/abs:.", ""},        // the first one found counts
      {"nothing:$S/abs", ""},  // a relative entry that holds nothing is passed over
      {"$S/abs", ""},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE("PATH=" + path);
    env.Set("PATH", S(path));
    Result<std::string> ran = runner.RunCommand("zka-prog", {"args"});
    EXPECT_EQ(ErrorOf(ran), error);
    if (ran) {
      EXPECT_EQ(*ran, "zka-prog\nargs\n");
    }
  }
  // A name with a slash is never looked up, so a relative one is fine.
  env.Set("PATH", "");
  EXPECT_EQ(runner.RunCommand("./zka-prog", {"args"}).value_or("failed"), "./zka-prog\nargs\n");
}

TEST_F(CommandRunnerTest, PassesArgumentsAsTheyAreAndRunsInTheCurrentDirectory) {
  Install(bin, "zka-prog");
  EXPECT_EQ(
      runner.RunCommand("zka-prog", {"args", "app in (a,b)", "", "$HOME", "-o"}).value_or("failed"),
      "zka-prog\nargs\napp in (a,b)\n\n$HOME\n-o\n");
  InDirectory inScratch(scratch.path());
  EXPECT_EQ(runner.RunCommand(child, {"cwd"}).value_or("failed"),
            std::filesystem::current_path().string() + "\n");
}

// Standard error reaches the terminal as it comes, a line at a time, through the display rule.
TEST_F(CommandRunnerTest, CapturesStandardOutputWhileStandardErrorIsShownAsItComes) {
  const std::string errFile = scratch.path() + "/stderr";
  Result<std::string> ran;
  {
    Redirect stderrToFile({STDERR_FILENO}, errFile);
    ran = runner.RunCommand(child, {"interleave"});
  }
  EXPECT_EQ(ran.value_or("failed"), "out 1\nout 2\n");
  EXPECT_EQ(out.err, "err 1\nerr 2\n");
  EXPECT_EQ(testsupport::ReadFile(errFile), "");
}

// The pre-flight and the data check show kubectl's own messages: both streams in the one text,
// in order, kept when the run fails, and none of it on the terminal.
TEST_F(CommandRunnerTest, CombinedRunCapturesBothStreamsWhateverItsEnd) {
  struct Case {
    std::vector<std::string> argv;
    std::string output, error;
  };
  const std::vector<Case> cases = {
      {{child, "interleave"}, "out 1\nerr 1\nout 2\nerr 2\n", ""},
      {{"/bin/sh", "-c", "echo out; echo err >&2"}, "out\nerr\n", ""},
      {{"/bin/sh", "-c", "echo 'Error from server (Forbidden): no' >&2; exit 1"},
       "Error from server (Forbidden): no\n",
       "exit status 1"},
      {{"/bin/sh", "-c", "printf ' \\n'; exit 2"}, " \n", "exit status 2"},
  };
  const std::string errFile = scratch.path() + "/stderr";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    CombinedRun ran;
    {
      Redirect stderrToFile({STDERR_FILENO}, errFile);
      ran = runner.RunCommandCombined(c.argv[0], {c.argv.begin() + 1, c.argv.end()});
    }
    EXPECT_EQ(ran.output, c.output);
    EXPECT_EQ(ErrorOf(ran.ended), c.error);
    EXPECT_EQ(testsupport::ReadFile(errFile), "");
  }
}

// Each stream's lines keep their order, between the tool's own lines; read through two pipes,
// the order of a line on one stream and one on the other that come at once is not kept.
TEST_F(CommandRunnerTest, PassedThroughOutputKeepsItsOrderWithTheToolsOwnLines) {
  Install(bin, "kubectl");
  scratch.Write("sudohome/.kube/config", "");
  env.Set("SUDO_USER", "alice");
  env.Set("SUDO_HOME", scratch.path() + "/sudohome");
  const std::string both = scratch.path() + "/both";
  Result<void> ran;
  {
    Redirect bothToFile({STDOUT_FILENO, STDERR_FILENO}, both);
    FdOutput tool;
    SystemCommandRunner real(env, tool, {}, {});
    tool.Out("before\n");
    ran = real.RunCommandWithOutput("kubectl", {"interleave"});
    tool.Out("after\n");
  }
  EXPECT_EQ(ErrorOf(ran), "");
  const std::string head =
      "before\n" +
      ScreenLines(S("[INFO] Using kubeconfig from sudo user: $S/sudohome/.kube/config\n"));
  std::string text = testsupport::ReadFile(both);
  ASSERT_THAT(text, ::testing::StartsWith(head));
  ASSERT_THAT(text, ::testing::EndsWith("after\n"));
  std::string outLines, errLines;
  std::istringstream middle(text.substr(head.size(), text.size() - head.size() - 6));
  for (std::string line; std::getline(middle, line);)
    (line.starts_with("out") ? outLines : errLines) += line + "\n";
  EXPECT_EQ(outLines, "out 1\nout 2\n");
  EXPECT_EQ(errLines, "err 1\nerr 2\n");
}

TEST_F(CommandRunnerTest, ReadsMoreThanAPipeHolds) {
  const size_t size = 1 << 20;
  std::string expected(size, ' ');
  for (size_t i = 0; i < size; ++i) expected[i] = static_cast<char>('a' + i % 26);
  Result<std::string> ran = runner.RunCommand(child, {"flood", std::to_string(size)});
  ASSERT_EQ(ErrorOf(ran), "");
  EXPECT_EQ(ran->size(), size);
  EXPECT_TRUE(*ran == expected);
}

TEST_F(CommandRunnerTest, ChildReadsEndOfInputAtOnce) {
  // Our own standard input holds a byte for each child, so one that inherited it would read
  // data instead of the end.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "xy", 2), 2);
  ::close(fds[1]);
  int savedStdin = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  Result<std::string> captured = runner.RunCommand(child, {"stdin"});
  const std::string outFile = scratch.path() + "/stdout";
  Result<void> passed;
  {
    Redirect stdoutToFile({STDOUT_FILENO}, outFile);
    passed = runner.RunCommandWithOutput(child, {"stdin"});
  }
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
  ::close(fds[0]);
  EXPECT_EQ(captured.value_or("failed"), "eof\n");
  EXPECT_EQ(ErrorOf(passed), "");
  EXPECT_EQ(out.out, "eof\n");
}

TEST_F(CommandRunnerTest, ChildStartsWithDefaultSignalHandling) {
  struct sigaction ignore {
  }, savedInt, savedPipe;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &savedInt);
  sigaction(SIGPIPE, &ignore, &savedPipe);
  sigset_t usr1, savedMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &savedMask);

  Result<std::string> ran = runner.RunCommand(child, {"sigstate"});

  sigprocmask(SIG_SETMASK, &savedMask, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigaction(SIGINT, &savedInt, nullptr);
  EXPECT_EQ(ran.value_or("failed"), "ignored:\nblocked:\n");
}

TEST_F(CommandRunnerTest, PointsOnlyTheBareKubectlAtTheFoundKubeconfig) {
  Install(bin, "kubectl");
  scratch.Write("home/.kube/config", "");
  scratch.Write("a", "");
  scratch.Write("b", "");
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::string override, seen;
  };
  const std::vector<Case> cases = {
      {"kubectl", {}, "", "<unset>\n"},
      {"kubectl", {{"HOME", "$S/home"}}, "", "KUBECONFIG=$S/home/.kube/config\n"},
      {"kubectl", {{"KUBECONFIG", "$S/a"}}, "", "KUBECONFIG=$S/a\n"},
      {"kubectl", {{"KUBECONFIG", "$S/a"}}, "$S/b", "KUBECONFIG=$S/b\n"},
      // A list with an entry that exists is passed on as is, for kubectl to merge.
      {"kubectl", {{"KUBECONFIG", "$S/a:$S/b"}, {"HOME", "$S/home"}}, "", "KUBECONFIG=$S/a:$S/b\n"},
      {"kubectl", {{"KUBECONFIG", "$S/a:$S/b"}}, "", "KUBECONFIG=$S/a:$S/b\n"},
      // The same program named by its path gets the environment unchanged.
      {"$S/bin/kubectl", {{"HOME", "$S/home"}}, "$S/b", "<unset>\n"},
      {"$S/bin/kubectl",
       {{"KUBECONFIG", "$S/a:$S/b"}, {"HOME", "$S/home"}},
       "",
       "KUBECONFIG=$S/a:$S/b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + testing::PrintToString(c.vars));
    testsupport::MapEnvironment caseEnv({{"PATH", bin}});
    for (const auto& [name, value] : c.vars) caseEnv.Set(name, S(value));
    SystemCommandRunner caseRunner(caseEnv, out, {.kubeconfig = S(c.override)}, {});
    EXPECT_EQ(caseRunner.RunCommand(S(c.name), {"env", "KUBECONFIG"}).value_or("failed"),
              S(c.seen));
  }
  EXPECT_EQ(out.err, "");
}

TEST_F(CommandRunnerTest, SearchesOnceForEveryKubectlRun) {
  Install(bin, "kubectl");
  env.Set("SUDO_USER", "alice");
  env.Set("SUDO_HOME", scratch.path() + "/sudohome");
  scratch.Write("sudohome/.kube/config", "");
  scratch.Write("home/.kube/config", "");
  const std::string seen = S("KUBECONFIG=$S/sudohome/.kube/config\n");

  // A program named by its path does not start the search.
  EXPECT_EQ(runner.RunCommand(bin + "/kubectl", {"exit", "0"}).value_or("failed"), "");
  EXPECT_EQ(out.err, "");

  EXPECT_EQ(runner.RunCommand("kubectl", {"env", "KUBECONFIG"}).value_or("failed"), seen);
  EXPECT_EQ(ErrorOf(runner.RunCommandWithOutput("kubectl", {"exit", "0"})), "");
  // The file found first holds, even once it is gone: kubectl then fails on it.
  std::filesystem::remove(scratch.path() + "/sudohome/.kube/config");
  env.Set("HOME", scratch.path() + "/home");
  EXPECT_EQ(runner.RunCommand("kubectl", {"env", "KUBECONFIG"}).value_or("failed"), seen);
  EXPECT_EQ(out.err,
            ScreenLines(S("[INFO] Using kubeconfig from sudo user: $S/sudohome/.kube/config\n")));

  // A missing kubectl is still reported.
  env.Set("PATH", scratch.path() + "/empty");
  EXPECT_EQ(ErrorOf(runner.RunCommand("kubectl", {})),
            "exec: \"kubectl\": executable file not found in $PATH");
}

TEST_F(CommandRunnerTest, GivesTheChosenContextToEveryBareKubectlRun) {
  scratch.Write("bin/kubectl", "#!/bin/sh\nprintf '[%s]' \"$@\"\n", 0755);
  SystemCommandRunner chosen(env, out, {.context = "prod 1"}, {});
  EXPECT_EQ(chosen.RunCommand("kubectl", {"get", "pods"}).value_or("failed"),
            "[--context][prod 1][get][pods]");
  EXPECT_EQ(ErrorOf(chosen.RunCommandWithOutput("kubectl", {"apply"})), "");
  EXPECT_EQ(chosen.RunListing("kubectl", {"get", "nodes"}).value_or("failed"),
            "[--context][prod 1][get][nodes]");
  EXPECT_EQ(chosen.RunCommandCombined("kubectl", {"api-versions"}).output,
            "[--context][prod 1][api-versions]");
  // A program named by its path gets its arguments as they are; so does any kubectl without one.
  EXPECT_EQ(chosen.RunCommand(bin + "/kubectl", {"get"}).value_or("failed"), "[get]");
  EXPECT_EQ(runner.RunCommand("kubectl", {"get"}).value_or("failed"), "[get]");
}

TEST_F(CommandRunnerTest, NothingFoundAtTheFirstRunStaysNothing) {
  Install(bin, "kubectl");
  EXPECT_EQ(runner.RunCommand("kubectl", {"env", "KUBECONFIG"}).value_or("failed"), "<unset>\n");
  scratch.Write("home/.kube/config", "");
  env.Set("HOME", scratch.path() + "/home");
  EXPECT_EQ(runner.RunCommand("kubectl", {"env", "KUBECONFIG"}).value_or("failed"), "<unset>\n");
  EXPECT_EQ(out.err, "");
}

// Limits small enough that no test waits long; one of the two kinds is out of reach.
constexpr RunLimits kQuickShort{std::chrono::milliseconds(150), std::chrono::seconds(10),
                                std::chrono::milliseconds(100), 4096};
constexpr RunLimits kQuickLong{std::chrono::seconds(10), std::chrono::milliseconds(150),
                               std::chrono::milliseconds(100), 4096};

enum class Mode { kCaptured, kShort, kLong };

Result<void> RunAs(CommandRunner& runner, Mode mode, const std::vector<std::string>& args) {
  if (mode == Mode::kCaptured) {
    Result<std::string> ran = runner.RunCommand("kubectl", args);
    if (!ran) return std::unexpected(ran.error());
    return {};
  }
  return runner.RunCommandWithOutput("kubectl", args,
                                     mode == Mode::kLong ? TimeLimit::kLong : TimeLimit::kShort);
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(CommandRunnerTest, UsesTheDocumentedLimitsByDefault) {
  RunLimits limits;
  EXPECT_EQ(limits.shortRun, std::chrono::seconds(60));
  EXPECT_EQ(limits.longRun, std::chrono::minutes(10));
  EXPECT_EQ(limits.grace, std::chrono::seconds(5));
  EXPECT_EQ(limits.maxCapturedOutput, 1024u * 1024u);
}

TEST_F(CommandRunnerTest, StopsARunThatGoesPastItsTimeLimit) {
  Install(bin, "kubectl");
  struct Case {
    RunLimits limits;
    Mode mode;
    std::string ms, error;
  };
  const std::vector<Case> cases = {
      {kQuickShort, Mode::kCaptured, "60000", "kubectl timed out after 150ms"},
      {kQuickShort, Mode::kShort, "60000", "kubectl timed out after 150ms"},
      {kQuickShort, Mode::kLong, "200", ""},
      {kQuickLong, Mode::kLong, "60000", "kubectl timed out after 150ms"},
      {kQuickLong, Mode::kCaptured, "200", ""},
      {kQuickLong, Mode::kShort, "200", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " sleeping " + c.ms);
    SystemCommandRunner limited(env, out, {}, {}, c.limits);
    EXPECT_EQ(ErrorOf(RunAs(limited, c.mode, {"sleep", c.ms})), c.error);
  }
}

TEST_F(CommandRunnerTest, StopsAChildWithSigtermAndThenSigkill) {
  Install(bin, "kubectl");
  RunLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                   std::chrono::milliseconds(100), 4096};
  SystemCommandRunner limited(env, out, {}, {}, limits);
  for (Mode mode : {Mode::kCaptured, Mode::kLong}) {
    for (const std::string ignore : {"", "ignore"}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " " + ignore);
      const std::string record = scratch.path() + "/record" + ignore;
      std::filesystem::remove(record);
      EXPECT_EQ(ErrorOf(RunAs(limited, mode, {"trap", record, ignore})),
                "kubectl timed out after 300ms");
      // Told to end first; one that does not is killed, and reaped either way.
      std::string seen = testsupport::ReadFile(record);
      ASSERT_TRUE(seen.starts_with("pid ")) << seen;
      EXPECT_EQ(seen.substr(seen.find('\n') + 1), "15\n");
      EXPECT_TRUE(Gone(std::stoi(seen.substr(4))));
    }
  }
}

TEST_F(CommandRunnerTest, AGrandchildHoldingTheOutputOpenDoesNotHoldTheRun) {
  Install(bin, "kubectl");
  SystemCommandRunner limited(env, out, {}, {}, kQuickShort);
  const std::string record = scratch.path() + "/grandchild";
  EXPECT_EQ(ErrorOf(limited.RunCommand("kubectl", {"grandchild", record})),
            "kubectl timed out after 150ms");
  std::string pid = testsupport::ReadFile(record);
  ASSERT_FALSE(pid.empty());
  // The time limit stopped the child's whole process group.
  EXPECT_TRUE(testsupport::Ended(std::stoi(pid)));
  ::kill(std::stoi(pid), SIGKILL);
}

TEST_F(CommandRunnerTest, WhatAChildLeavesBehindIsStoppedAndItsOutputUsed) {
  Install(bin, "kubectl");
  // A captured run may take 10 s: a grandchild holding the pipe must not make it take that.
  SystemCommandRunner limited(env, out, {}, {}, kQuickLong);
  for (const std::string ignore : {"", "ignore"}) {
    SCOPED_TRACE(ignore.empty() ? "ends on SIGTERM" : "ignores SIGTERM");
    const std::string record = scratch.path() + "/left" + ignore;
    EXPECT_EQ(limited.RunCommand("kubectl", {"leave", record, ignore}).value_or("failed"),
              "answer\n");
    std::string pid = testsupport::ReadFile(record);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(testsupport::Ended(std::stoi(pid)));
    ::kill(std::stoi(pid), SIGKILL);
  }
}

TEST_F(CommandRunnerTest, BoundsCapturedOutputButNotPassedThroughOutput) {
  Install(bin, "kubectl");
  SystemCommandRunner limited(env, out, {}, {}, kQuickLong);
  EXPECT_EQ(limited.RunCommand("kubectl", {"flood", "4096"}).value_or("failed").size(), 4096u);
  EXPECT_EQ(ErrorOf(limited.RunCommand("kubectl", {"flood", "4097"})),
            "kubectl output exceeds 4 KiB");
  // One that never stops writing is stopped.
  EXPECT_EQ(ErrorOf(limited.RunCommand("kubectl", {"flood", "1000000000000"})),
            "kubectl output exceeds 4 KiB");
  EXPECT_EQ(ErrorOf(runner.RunCommand("kubectl", {"flood", std::to_string((1 << 20) + 1)})),
            "kubectl output exceeds 1 MiB");

  const std::string outFile = scratch.path() + "/stdout";
  Result<void> passed;
  {
    Redirect stdoutToFile({STDOUT_FILENO}, outFile);
    passed = limited.RunCommandWithOutput("kubectl", {"flood", "100000"}, TimeLimit::kShort);
  }
  // Not bounded as a whole (the run goes on), but shown a cut line at a time.
  EXPECT_EQ(ErrorOf(passed), "");
  EXPECT_EQ(std::filesystem::file_size(outFile), 0u);
  ASSERT_EQ(out.out.size(), 4096u + std::string(" ... (95904 more bytes)\n").size());
  EXPECT_THAT(out.out, ::testing::EndsWith(" ... (95904 more bytes)\n"));
}

// A cluster's listing of pods or events runs past the 1 MiB of other runs; 16 MiB bound it.
TEST_F(CommandRunnerTest, ListingsHaveTheLargerBound) {
  Install(bin, "kubectl");
  const size_t bound = 16 << 20;
  EXPECT_EQ(runner.RunListing("kubectl", {"flood", std::to_string(bound)}).value_or("").size(),
            bound);
  EXPECT_EQ(ErrorOf(runner.RunListing("kubectl", {"flood", std::to_string(bound + 1)})),
            "kubectl output exceeds 16 MiB");
}

// What a watch gave, one entry per event, a run of waits without a line told once.
std::vector<std::string> Follow(LineWatch& watch) {
  std::vector<std::string> seen;
  while (true) {
    LineEvent event = watch.Next(std::chrono::milliseconds(100));
    if (event.kind == LineEvent::Kind::kLine) {
      seen.push_back("line " + event.line);
    } else if (event.kind == LineEvent::Kind::kQuiet) {
      if (seen.empty() || seen.back() != "quiet") seen.push_back("quiet");
    } else {
      seen.push_back("ended " + ErrorOf(event.ended));
      // Once ended, it says so again.
      EXPECT_EQ(watch.Next(std::chrono::milliseconds(0)).kind, LineEvent::Kind::kEnded);
      return seen;
    }
  }
}

TEST_F(CommandRunnerTest, AWatchGivesItsLinesAsTheyComeUntilItEnds) {
  Install(bin, "kubectl");
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> args;
    V seen;
  };
  const std::vector<Case> cases = {
      {{"lines", "0", "0", "1 1 2 2 1", "1 1 2 2 2"},
       V{"line 1 1 2 2 1", "line 1 1 2 2 2", "ended "}},
      {{"lines", "150", "0", "a", "b"}, V{"line a", "quiet", "line b", "quiet", "ended "}},
      {{"lines", "0", "3", "a"}, V{"line a", "ended exit status 3"}},
      // The time limit stops it, however far it has got.
      {{"lines", "0", "stay", "a"}, V{"line a", "quiet", "ended kubectl timed out after 400ms"}},
      // Each line is bounded, not the whole watch.
      {{"lines", "0", "stay", std::string(16, 'x'), std::string(16, 'y')},
       V{"line " + std::string(16, 'x'), "line " + std::string(16, 'y'), "quiet",
         "ended kubectl timed out after 400ms"}},
      {{"lines", "0", "stay", std::string(17, 'x')},
       V{"ended kubectl output line exceeds 16 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3] + " " + c.args.back());
    SystemCommandRunner limited(
        env, out, {}, {},
        {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::milliseconds(100), 16});
    auto watch = limited.RunWatch("kubectl", c.args, std::chrono::milliseconds(400));
    EXPECT_EQ(Follow(*watch), c.seen);
  }
  auto missing = runner.RunWatch("nope", {}, std::chrono::seconds(1));
  EXPECT_EQ(Follow(*missing), V{"ended exec: \"nope\": executable file not found in $PATH"});
}

TEST_F(CommandRunnerTest, AWatchLeftBeforeItsEndIsStoppedAndRunsGoOnBesideIt) {
  Install(bin, "kubectl");
  const std::string record = scratch.path() + "/watched";
  {
    auto watch = runner.RunWatch("kubectl", {"trap", record}, std::chrono::seconds(60));
    EXPECT_EQ(watch->Next(std::chrono::milliseconds(100)).kind, LineEvent::Kind::kQuiet);
    // A short run while the watch goes on, as the judging reads are.
    EXPECT_EQ(runner.RunCommand("kubectl", {"args", "x"}).value_or("failed"), "kubectl\nargs\nx\n");
  }
  std::string seen = testsupport::ReadFile(record);
  ASSERT_TRUE(seen.starts_with("pid ")) << seen;
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "15\n");
  EXPECT_TRUE(Gone(std::stoi(seen.substr(4))));
}

}  // namespace
}  // namespace installer
