/*
 * Decides whether a rollout wait can end early, and reads from the cluster what the apply did to
 * the workload. ShowsEarlyStop goes through the part's pods first and its warning events second,
 * and returns at the first definite failure. ReadApplied runs the kubectl command that AppliedArgs
 * builds and splits its one-line answer; the time it finds has the type of the since argument,
 * which dates the events.
 */
#include "installer/kubernetes/early_stop.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/diagnosis_rules.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/readiness.hpp"

namespace installer {
namespace {

using nlohmann::json;

// Waiting reasons that no wait cures: the image or the configuration has to change.
constexpr std::array<std::string_view, 6> kStuckReasons = {
    "CrashLoopBackOff", "ImagePullBackOff",           "ErrImagePull",
    "InvalidImageName", "CreateContainerConfigError", "CreateContainerError"};
// A container that crashed and came back once may be over a hiccup (a dependency not up yet).
constexpr long long kRestartsToStop = 2;

bool Crashed(const ContainerStatus& c) {
  // The code or the reason is enough on its own; an end with code 0 and reason "Completed" is no
  // crash, however often the container restarts.
  bool now = c.stopped && (c.stoppedReason == "OOMKilled" || c.stoppedCode != 0);
  bool before = c.endedBefore && (c.lastReason == "OOMKilled" || c.lastCode != 0);
  return now || before;
}

bool Stuck(const ContainerStatus& c) {
  if (std::find(kStuckReasons.begin(), kStuckReasons.end(), c.waitingReason) != kStuckReasons.end())
    return true;
  // With a last end of code 1, one restart is still waited out and the second one stops the wait,
  // even if the container is running again at this moment.
  return Crashed(c) && c.restarts >= kRestartsToStop;
}

const char* WorkloadOf(AgentPart part) {
  return part == AgentPart::kClusterAgent ? "deployment" : "daemonset";
}

}  // namespace

bool ShowsEarlyStop(const std::vector<AgentPod>& pods, const std::vector<WarningEvent>& events,
                    AgentPart part, const std::optional<ClusterTime>& since) {
  std::set<std::string> names;
  // A re-apply that changed nothing writes no new time: the part's pods, when they came later,
  // say that the failures before them were over.
  std::optional<ClusterTime> from = since, oldestPod;
  for (const AgentPod& pod : pods)
    if (InPart(pod.app, part) && !pod.deleting && pod.created &&
        (!oldestPod || *pod.created < *oldestPod))
      oldestPod = pod.created;
  // The later of the two times wins: with since at 10:00 and the oldest remaining pod created at
  // 10:05, an event last seen at 10:03 is passed over.
  if (oldestPod && (!from || *oldestPod > *from)) from = oldestPod;
  for (const AgentPod& pod : pods) {
    if (!InPart(pod.app, part)) continue;
    // Taken before the skip below, so that events are also matched against the names of ready pods
    // and of pods being deleted.
    names.insert(pod.name);
    // A pod on its way out belongs to the revision being replaced.
    if (pod.deleting || pod.ready) continue;
    for (const ContainerStatus& c : pod.containers)
      if (!c.ready && Stuck(c)) return true;
  }
  for (const WarningEvent& event : events) {
    if (event.reason == "FailedScheduling") continue;
    // An event last seen exactly at from still counts, since the comparison is strict.
    if (from && event.lastSeen && *event.lastSeen < *from) continue;
    if (KnownEventOfPart(event, part, &names)) return true;
  }
  return false;
}

std::vector<std::string> AppliedArgs(AgentPart part) {
  const char* name = part == AgentPart::kClusterAgent ? kClusterAgentName : kNodeAgentName;
  return {"get",
          WorkloadOf(part),
          name,
          "-n",
          kAgentNamespace,
          "-o",
          "jsonpath={.metadata.generation} {.metadata.managedFields}"};
}

AppliedWorkload ReadApplied(CommandRunner& runner, AgentPart part) {
  AppliedWorkload applied;
  auto answer = runner.RunCommand("kubectl", AppliedArgs(part));
  if (!answer || answer->find('\0') != std::string::npos) return applied;
  std::string_view rest = *answer;
  // The first blank ends the generation, and what follows is JSON that may hold blanks itself. "2
  // " gives generation 2 and no time.
  const size_t space = rest.find(' ');
  if (space == std::string_view::npos) return applied;
  // Stored before the JSON is looked at, so unreadable managedFields cost the time but not the
  // generation.
  if (std::optional<Count> generation = ParseCount(rest.substr(0, space)))
    applied.generation = *generation;
  json fields = ParseJson(rest.substr(space + 1));
  if (!fields.is_array()) return applied;
  for (const json& entry : fields) {
    if (!entry.is_object() || entry.contains("subresource")) continue;
    auto manager = entry.find("manager");
    auto time = entry.find("time");
    if (manager == entry.end() || !manager->is_string() || time == entry.end() ||
        !time->is_string() ||
        !(manager->get<std::string>() == kFieldManager ||
          manager->get<std::string>().starts_with("kubectl")))
      continue;
    std::optional<ClusterTime> at = ParseClusterTime(time->get<std::string>());
    // Keeps the maximum, so the order of the entries does not matter: 10:00:05 and 10:00:07 give
    // 10:00:07.
    if (at && (!applied.at || *at > *applied.at)) applied.at = at;
  }
  return applied;
}

}  // namespace installer
