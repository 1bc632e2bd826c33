#include "os/termination.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "os/files.hpp"
#include "os/process.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace os {
namespace {

// The handlers end the process, so each case runs in a forked copy of the test.
class TerminationTest : public ::testing::Test {
 protected:
  // The fast style runs the body straight after the fork, so it shares the scratch path and the
  // loop variables with the parent that checks them afterwards.
  TerminationTest() { GTEST_FLAG_SET(death_test_style, "fast"); }

  // In the forked copy: the handlers installed and a private folder holding a token file, as a
  // deployment has them while it applies. Ends the copy when the folder cannot be made.
  static TempDir HandlersAndATokenFolder(const std::string& tmp) {
    // The handlers come first, so the folder never exists without them.
    InstallTerminationHandlers();
    auto dir = TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", tmp}}));
    // TMPDIR points into the scratch folder, where the parent can look for leftovers.
    if (!dir || !WriteFile(dir->path() + "/k8s-agent.yaml", "token")) std::_Exit(3);
    return std::move(*dir);
  }
};

TEST_F(TerminationTest, PassesTheSignalOnRemovesTheFolderAndEndsByTheSameSignal) {
  const std::string child = testsupport::HelperProgram();
  struct Case {
    int sig;
    int passed;  // what the child gets
  };
  // The faults at the end are sent here as plain signals; a real one has its own test below.
  const std::vector<Case> cases = {
      {SIGINT, SIGINT},   {SIGTERM, SIGTERM},   {SIGHUP, SIGHUP},   {SIGQUIT, SIGQUIT},
      {SIGALRM, SIGTERM}, {SIGUSR1, SIGTERM},   {SIGUSR2, SIGTERM}, {SIGVTALRM, SIGTERM},
      {SIGPROF, SIGTERM}, {SIGXCPU, SIGTERM},   {SIGXFSZ, SIGTERM}, {SIGIO, SIGTERM},
      {SIGPWR, SIGTERM},  {SIGSTKFLT, SIGTERM}, {SIGABRT, SIGTERM}, {SIGSEGV, SIGTERM},
      {SIGBUS, SIGTERM},  {SIGFPE, SIGTERM},    {SIGILL, SIGTERM},  {SIGSYS, SIGTERM},
  };
  for (auto [sig, passed] : cases) {
    for (bool withChild : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (withChild ? " with a child" : " alone"));
      testsupport::ScratchDir scratch;
      const std::string record = scratch.path() + "/record";
      std::filesystem::create_directory(scratch.path() + "/tmp");
      // std::_Exit runs no destructors, so TempDir cannot remove the folder on the way out and
      // hide a handler that did not. Code 4 means the signal failed to end the copy.
      EXPECT_EXIT(
          {
            TempDir dir = HandlersAndATokenFolder(scratch.path() + "/tmp");
            if (withChild) {
              // The child signals us while we wait for it.
              SpawnAndWait(child, {child, "signal-parent", std::to_string(sig), record}, {},
                           ChildOutput::kInherit,
                           {std::chrono::seconds(20), std::chrono::seconds(1), 0});
            } else {
              ::raise(sig);
            }
            std::_Exit(4);
          },
          ::testing::KilledBySignal(sig), "");
      EXPECT_TRUE(scratch.List("tmp").empty());
      if (withChild) {
        // The record is a line "pid N", then the signals the child got. For SIGALRM it reads "pid
        // N", then "15": the text after the first newline is compared with SIGTERM's number, and
        // std::stoi reads N from offset 4 up to that newline.
        std::string seen = testsupport::ReadFile(record);
        ASSERT_TRUE(seen.starts_with("pid ")) << seen;
        // Signal 0 only asks whether the process exists, and a zombie still counts as existing, so
        // ESRCH below means the child was reaped too.
        EXPECT_EQ(seen.substr(seen.find('\n') + 1), std::to_string(passed) + "\n");
        // Waited for, not left behind.
        EXPECT_TRUE(::kill(std::stoi(seen.substr(4)), 0) != 0 && errno == ESRCH);
      }
    }
  }
}

// The signal comes from the faulting instruction, not from raise or a child. The write is volatile
// so that the compiler keeps it.
TEST_F(TerminationTest, AFaultOfTheToolStillRemovesTheFolder) {
  testsupport::ScratchDir scratch;
  std::filesystem::create_directory(scratch.path() + "/tmp");
  EXPECT_EXIT(
      {
        TempDir dir = HandlersAndATokenFolder(scratch.path() + "/tmp");
        // A page nothing may touch: a real fault, which no sanitizer reports first.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(scratch.List("tmp").empty());
}

TEST_F(TerminationTest, IgnoresSigpipeAndKeepsWhatTheCallerIgnoredForTheChildren) {
  const std::string child = testsupport::HelperProgram();
  struct Case {
    std::vector<int> ignoredAtStart;
    std::string childSees;
  };
  const std::vector<Case> cases = {
      {{}, "ignored:\nblocked:\n"},
      // Only the termination signals and SIGPIPE stay ignored.
      {{SIGHUP, SIGPIPE, SIGUSR1, SIGCHLD}, "ignored: 1 10 13\nblocked:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ignoredAtStart));
    testsupport::ScratchDir scratch;
    const std::string seen = scratch.path() + "/seen";
    EXPECT_EXIT(
        {
          // The test process may ignore SIGPIPE already (its process runner does): this child
          // starts as a tool started without it ignored would.
          std::signal(SIGPIPE, SIG_DFL);
          for (int sig : c.ignoredAtStart) std::signal(sig, SIG_IGN);
          InstallTerminationHandlers();
          struct sigaction pipe {};
          if (::sigaction(SIGPIPE, nullptr, &pipe) != 0 || pipe.sa_handler != SIG_IGN)
            std::_Exit(5);
          auto state = SpawnAndWait(child, {child, "sigstate"}, {}, ChildOutput::kCapture,
                                    {std::chrono::seconds(20), std::chrono::seconds(1), 4096});
          if (!state || !WriteFile(seen, *state)) std::_Exit(6);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(testsupport::ReadFile(seen), c.childSees);
  }
}

// Runs in a copy because an unprivileged process cannot raise a hard limit again. The dumpable
// flag is checked as well, since Linux does not apply the size limit to cores piped to a program.
TEST_F(TerminationTest, TurnsCoreDumpsOff) {
  EXPECT_EXIT(
      {
        InstallTerminationHandlers();
        rlimit core;
        bool off = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
                   core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE) == 0;
        std::_Exit(off ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Code 7 is reached only if raise returns, which it would not do if SIGHUP had been given the
// handler.
TEST_F(TerminationTest, LeavesASignalIgnoredWhenTheToolStartedWithItIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        InstallTerminationHandlers();
        ::raise(SIGHUP);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace os
