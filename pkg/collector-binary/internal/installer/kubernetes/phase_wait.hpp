#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/output.hpp"
#include "os/sleeper.hpp"

namespace installer {

// How one phase of the rollout wait follows its workload: a kubectl watch whose lines it reads,
// the poll it falls back on when the watch ends early, and the read that judges whether a
// definite failure shows.
struct PhaseFollow {
  std::vector<std::string> watchArgs;
  std::function<bool(std::string_view line)> readLine;  // true when the line shows it ready
  std::function<bool()> poll;                           // one reading; true when ready
  std::function<bool()> judge;                          // true when a definite failure shows
};

enum class PhaseEnd { kReady, kTimedOut, kFailed };

// How often the phase is judged, polled when its watch has ended, and given a dot.
inline constexpr std::chrono::seconds kPhaseTick{5};

// Follows the workload with one watch until a line shows it ready, going on with polls every
// kPhaseTick when the watch ends early, until limit has passed on the sleeper's clock. While
// it is not ready the judge reads start kPhaseTick after the phase starts and repeat every
// kPhaseTick, start to start (a read that runs long delays the next, never overlaps it);
// failuresToStop definite failures in a row end the phase at once, with waited set to the
// whole seconds from the phase's start to the start of the read that settled it. A dot is
// printed once the workload has been seen not ready, and then every kPhaseTick from the
// phase's start (no line end, so the dots of one phase share a line). A failed write ends the
// phase at once, as the run stops then.
PhaseEnd FollowPhase(CommandRunner& runner, Output& out, Sleeper& sleeper,
                     std::chrono::nanoseconds limit, const PhaseFollow& follow, int failuresToStop,
                     std::chrono::nanoseconds& waited);

}  // namespace installer
