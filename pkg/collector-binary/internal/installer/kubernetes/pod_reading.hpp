#pragma once

#include <chrono>
#include <optional>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "os/error.hpp"
#include "os/sleeper.hpp"

namespace installer {

// The agent's pods and the namespace's warning events as one verdict reads them: each list is
// read at most once, at its first need, and handed on from the judgement that read it to the
// status report and the diagnosis, so that at thousands of nodes the same large list is not
// read again for each of them.
class PodReading {
 public:
  // clock, when given, tells how long ago the pods were read.
  explicit PodReading(const Sleeper* clock = nullptr) : clock_(clock) {}

  // The lists, read through runner the first time they are asked for.
  const Result<Listing<AgentPod>>& Pods(CommandRunner& runner);
  const Result<Listing<WarningEvent>>& Events(CommandRunner& runner);
  bool PodsRead() const { return pods_.has_value(); }
  // The pods as read at most age ago on the clock, when they were read and could be; otherwise
  // (or without a clock) null.
  const Listing<AgentPod>* PodsReadWithin(std::chrono::seconds age) const;

 private:
  const Sleeper* clock_;
  std::optional<Result<Listing<AgentPod>>> pods_;
  std::chrono::steady_clock::time_point podsAt_{};
  std::optional<Result<Listing<WarningEvent>>> events_;
};

// Whether the reading shows a failure of part that stops the wait early (ShowsEarlyStop, with the
// events since this run's apply): reads the pods and, when they could be read and show none by
// themselves, the events; false when either cannot be read.
bool JudgeReading(CommandRunner& runner, PodReading& reading, AgentPart part,
                  const std::optional<ClusterTime>& since);

}  // namespace installer
