#include "zandrel-k8s-agent/exit_status.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

using installer::AgentState;

// Every pair a run comes to, with the status the help screen promises for it.
TEST(ExitStatusTest, MapsEachModeAndOutcomeAsTheHelpScreenSays) {
  const struct {
    Mode mode;
    Outcome outcome;
    int status;
  } cases[] = {
      {Mode::kCommandLine, End::kDone, 0},
      {Mode::kCommandLine, End::kUsageError, 2},
      {Mode::kCommandLine, End::kWriteFailed, 1},
      {Mode::kDeploy, AgentState::kRunning, 0},
      // A wait that ran out without a definite failure.
      {Mode::kDeploy, AgentState::kNotReady, 0},
      {Mode::kDeploy, AgentState::kNotRunning, 3},
      {Mode::kDeploy, AgentState::kUnread, 3},
      {Mode::kDeploy, AgentState::kNoData, 3},
      {Mode::kDeploy, End::kFailed, 1},
      {Mode::kDeploy, End::kWriteFailed, 1},
      {Mode::kDryRun, End::kDone, 0},
      {Mode::kDryRun, End::kFailed, 1},
      {Mode::kDryRun, End::kWriteFailed, 1},
      {Mode::kStatus, AgentState::kRunning, 0},
      {Mode::kStatus, AgentState::kNotReady, 3},
      {Mode::kStatus, AgentState::kNotRunning, 3},
      {Mode::kStatus, AgentState::kUnread, 3},
      {Mode::kStatus, AgentState::kNoData, 3},
      {Mode::kStatus, End::kFailed, 1},
      {Mode::kStatus, End::kWriteFailed, 1},
      {Mode::kUninstall, End::kDone, 0},
      {Mode::kUninstall, End::kFailed, 1},
      {Mode::kUninstall, End::kWriteFailed, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExitStatus(c.mode, c.outcome), c.status)
        << "mode " << static_cast<int>(c.mode) << ", outcome " << c.outcome.index() << ":"
        << (c.outcome.index() == 0 ? static_cast<int>(std::get<AgentState>(c.outcome))
                                   : static_cast<int>(std::get<End>(c.outcome)));
}

}  // namespace
}  // namespace app
