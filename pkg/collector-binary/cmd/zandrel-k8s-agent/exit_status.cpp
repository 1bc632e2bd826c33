#include "zandrel-k8s-agent/exit_status.hpp"

namespace app {

int ExitStatus(Mode mode, Outcome outcome) {
  if (const End* end = std::get_if<End>(&outcome)) switch (*end) {
      case End::kDone:
        return 0;
      case End::kUsageError:
        return 2;
      case End::kFailed:
      case End::kWriteFailed:
        return 1;
    }
  switch (std::get<installer::AgentState>(outcome)) {
    case installer::AgentState::kRunning:
      return 0;
    case installer::AgentState::kUnconfirmed:
      // Applied and ready; only the confirmation of its data is missing.
      return mode == Mode::kDeploy ? 0 : 3;
    case installer::AgentState::kNotReady:
      // A deployment's wait that ran out without a definite failure is no failure: images may
      // still be pulling. A status check that finds the agent not ready reports just that.
      return mode == Mode::kDeploy ? 0 : 3;
    case installer::AgentState::kNotRunning:
    case installer::AgentState::kUnread:
    case installer::AgentState::kNoData:
      return 3;
  }
  return 1;
}

}  // namespace app
