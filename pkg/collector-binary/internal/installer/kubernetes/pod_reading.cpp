#include "installer/kubernetes/pod_reading.hpp"

#include "installer/kubernetes/early_stop.hpp"

namespace installer {

const Result<Listing<AgentPod>>& PodReading::Pods(CommandRunner& runner) {
  if (!pods_) {
    pods_ = ReadAgentPods(runner);
    // Its age counts from when the tool has it: at thousands of pods kubectl takes seconds to
    // print the list, and a reading older than the wait for it would never serve.
    if (clock_) podsAt_ = clock_->Now();
  }
  return *pods_;
}

const Listing<AgentPod>* PodReading::PodsReadWithin(std::chrono::seconds age) const {
  if (!clock_ || !pods_ || !*pods_ || clock_->Now() - podsAt_ > age) return nullptr;
  return &**pods_;
}

const Result<Listing<WarningEvent>>& PodReading::Events(CommandRunner& runner) {
  if (!events_) events_ = ReadWarningEvents(runner);
  return *events_;
}

bool JudgeReading(CommandRunner& runner, PodReading& reading, AgentPart part,
                  const std::optional<ClusterTime>& since) {
  // The same reads as the diagnosis's: the pods of both workloads, judged for the part.
  const Result<Listing<AgentPod>>& pods = reading.Pods(runner);
  if (!pods || (pods->items.empty() && pods->unreadable > 0)) return false;
  // Pods that show the failure settle it whatever the events say; the events are then left for
  // the diagnosis to read, once, at thousands of nodes a large list.
  if (ShowsEarlyStop(pods->items, {}, part, since)) return true;
  const Result<Listing<WarningEvent>>& events = reading.Events(runner);
  return events && ShowsEarlyStop(pods->items, events->items, part, since);
}

}  // namespace installer
