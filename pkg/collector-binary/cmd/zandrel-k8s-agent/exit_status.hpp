#pragma once

#include <variant>

#include "installer/kubernetes/installer.hpp"

namespace app {

// What a run was asked to do.
enum class Mode {
  kDeploy,
  kDryRun,     // the manifest printed, nothing applied
  kStatus,     // with or without -o json
  kUninstall,  // its dry run too
  // Before any of those is chosen: the help screen, the version line, a refused command line.
  kCommandLine,
};

// How a run ended that did not come to a reading of the agent.
enum class End {
  kDone,
  kFailed,       // an error, told after [ERROR]
  kUsageError,   // the command line, refused before anything ran
  kWriteFailed,  // one of the tool's own writes: the operator did not see all the run said
};

// The agent's state the run found, or how it ended without one.
using Outcome = std::variant<installer::AgentState, End>;

// The exit status of a run, as the help screen lists them.
int ExitStatus(Mode mode, Outcome outcome);

}  // namespace app
