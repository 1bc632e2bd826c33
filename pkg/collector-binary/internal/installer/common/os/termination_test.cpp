/*
 * Checks how the tool ends on a termination signal, by letting forked children really die and
 * looking at what they leave behind. The parent owns the scratch directory and the record file, so
 * it can inspect both after the child is gone. Further cases check that core dumps are off and
 * that an ignored signal stays ignored. Each failure path in a child has its own exit code, which
 * cannot be mistaken for the expected ending.
 */
#include "installer/common/os/termination.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/common/os/files.hpp"
#include "installer/common/os/process.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

// The handlers end the process, so each case runs in a forked copy of the test.
class TerminationTest : public ::testing::Test {
 protected:
  // The fast style forks and runs the statement at once. The other style starts the test program
  // anew, and the child could then use a different scratch directory from the one the parent
  // inspects.
  TerminationTest() { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(TerminationTest, PassesTheSignalOnRemovesTheFolderAndEndsByTheSameSignal) {
  const std::string child = testsupport::HelperProgram();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // Without a child nothing is published, so the handler goes straight on to the folder.
    for (bool withChild : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (withChild ? " with a child" : " alone"));
      testsupport::ScratchDir scratch;
      const std::string record = scratch.path() + "/record";
      std::filesystem::create_directory(scratch.path() + "/tmp");
      // Exit code 3 means the folder or file could not be made, and 4 means the signal did not end
      // the process.
      EXPECT_EXIT(
          {
            InstallTerminationHandlers();
            auto dir =
                TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", scratch.path() + "/tmp"}}));
            if (!dir || !WriteFile(dir->path() + "/k8s-agent.yaml", "token")) std::_Exit(3);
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
      // Neither death by a signal nor _Exit runs the TempDir destructor, so an empty listing shows
      // that the handler did the removal.
      EXPECT_TRUE(scratch.List("tmp").empty());
      if (withChild) {
        std::string seen = testsupport::ReadFile(record);
        ASSERT_TRUE(seen.starts_with("pid ")) << seen;
        // After the pid line the record must hold just the signal passed on: for SIGTERM, "15" and
        // a newline.
        EXPECT_EQ(seen.substr(seen.find('\n') + 1), std::to_string(sig) + "\n");
        // Waited for, not left behind.
        EXPECT_TRUE(::kill(std::stoi(seen.substr(4)), 0) != 0 && errno == ESRCH);
      }
    }
  }
}

TEST_F(TerminationTest, TurnsCoreDumpsOff) {
  // Both limits must be 0, since a soft limit alone could be raised again, and the dumpable flag
  // is checked separately from them.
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

TEST_F(TerminationTest, LeavesASignalIgnoredWhenTheToolStartedWithItIgnored) {
  // The default action for SIGHUP would kill the process, so reaching exit code 7 proves that
  // raise had no effect.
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
}  // namespace installer
