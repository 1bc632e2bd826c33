#include "installer/kubernetes/diagnosis_rules.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/known_failures.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

using nlohmann::json;

constexpr size_t kMostLogs = 3;
constexpr size_t kMostPods = 10;
constexpr size_t kMostNodes = 5;
constexpr size_t kMostEvents = 5;

// Lookups that never throw: a field of the wrong kind reads as absent.
const json& At(const json& object, const char* key) {
  static const json kAbsent;
  if (!object.is_object()) return kAbsent;
  auto it = object.find(key);
  return it == object.end() ? kAbsent : *it;
}

std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return "";
}

// Lower-case letters and digits, with hyphens only inside.
bool IsLabel(std::string_view part) {
  auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (part.empty() || !alphanumeric(part.front()) || !alphanumeric(part.back())) return false;
  return std::all_of(part.begin(), part.end(), [&](char c) { return alphanumeric(c) || c == '-'; });
}

std::string LastLine(std::string_view log) {
  std::string_view trimmed = text::TrimSpace(log);
  size_t newline = trimmed.rfind('\n');
  return std::string(
      text::TrimSpace(newline == std::string_view::npos ? trimmed : trimmed.substr(newline + 1)));
}

bool Benign(std::string_view reason) {
  return reason == "ContainerCreating" || reason == "PodInitializing";
}
// Cannot run, as opposed to still starting.
bool Failing(const ContainerStatus& c) {
  bool waitingFails = !c.waitingReason.empty() && !Benign(c.waitingReason);
  bool stopFails = c.stopped && (c.stoppedReason == "OOMKilled" || c.stoppedCode != 0);
  bool lastFails = c.endedBefore && (c.lastReason == "OOMKilled" || c.lastCode != 0);
  return waitingFails || stopFails || lastFails;
}
bool Started(const ContainerStatus& c) { return c.running || c.stopped || c.restarts > 0; }
// The reason that picks the hint: running out of memory explains a crash loop best.
std::string_view ReasonOf(const ContainerStatus& c) {
  if ((c.stopped && c.stoppedReason == "OOMKilled") ||
      (c.endedBefore && c.lastReason == "OOMKilled"))
    return "OOMKilled";
  if (!c.waitingReason.empty() && !Benign(c.waitingReason)) return c.waitingReason;
  if (c.stopped && !c.stoppedReason.empty()) return c.stoppedReason;
  if (c.endedBefore && c.lastCode != 0) return c.lastReason;
  return Failing(c) ? "Error" : "";
}

// One container of a pod that is not ready, as far as the diagnosis cares.
struct Container : ContainerStatus {
  std::string pod, node, app;

  bool Failing() const { return installer::Failing(*this); }
  bool Started() const { return installer::Started(*this); }
  std::string Reason() const { return std::string(ReasonOf(*this)); }
  std::string Workload() const {
    return app == kClusterAgentName ? std::string("deployment/") + kClusterAgentName
                                    : std::string("daemonset/") + kNodeAgentName;
  }
};

// Containers alike in workload, name and reason: the first stands for the rest.
struct Group {
  Container first;
  int count = 0;
  std::optional<std::string> log;  // read when the container ever started
  // Only names Kubernetes allows go on kubectl's command line or into a hint's commands.
  bool namesValid = false;
  bool untold = false;  // beyond the pod findings shown, only counted
};

const ReasonHint* HintFor(const std::string& reason) {
  for (const ReasonHint& hint : KnownReasons())
    if (hint.reason == reason) return &hint;
  return nullptr;
}

// The image a pull failure names: kubectl's message quotes it.
std::string ImageOf(const Container& c) {
  std::string_view message = c.waitingMessage;
  size_t at = message.find("image \"");
  if (at == std::string_view::npos) return "the image";
  message.remove_prefix(at + 7);
  return "the image \"" + Shown(message.substr(0, message.find('"'))) + "\"";
}

std::string FillIn(std::string_view hint, const Container& c, const Diagnosis& diagnosis,
                   const AgentSettings& settings) {
  const bool clusterAgent = c.app == kClusterAgentName;
  const std::string limit =
      clusterAgent ? MemoryFiguresFor(settings.clusterAgentMemory, kClusterAgentMemory).limit
                   : MemoryFiguresFor(settings.agentMemory, kNodeAgentMemory).limit;
  const std::uint64_t twice =
      std::min(2 * MemoryQuantityBytes(limit).value_or(0), kMostAgentMemory);
  const std::string image = ImageOf(c);
  const std::string memory = MemoryQuantityText(twice);
  return FillHint(hint, {.pod = c.pod,
                         .container = c.name,
                         .workload = c.Workload(),
                         .kubectl = diagnosis.kubectl,
                         .image = image,
                         .memoryOption = clusterAgent ? "--cluster-agent-memory" : "--agent-memory",
                         .memoryValue = memory});
}

}  // namespace

std::string Plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

namespace {

// The containers that are not ready, alike in workload, name and reason, each group standing for
// the rest by its first: only that one is copied, at thousands of pods alike.
std::vector<Group> GroupAlike(const std::vector<AgentPod>& pods) {
  struct Key {
    std::string_view app, name, reason;
  };
  std::vector<Group> groups;
  std::vector<Key> keys;
  for (const AgentPod& pod : pods) {
    // A pod on its way out belongs to the revision being replaced.
    if (pod.deleting || pod.ready) continue;
    for (const ContainerStatus& status : pod.containers) {
      if (status.ready || !(Failing(status) || Started(status))) continue;
      const std::string_view reason = ReasonOf(status);
      size_t at = 0;
      while (at < keys.size() && !(keys[at].app == pod.app && keys[at].name == status.name &&
                                   keys[at].reason == reason))
        ++at;
      if (at == keys.size()) {
        keys.push_back({pod.app, status.name, reason});
        groups.push_back(
            Group{Container{status, pod.name, pod.node, pod.app}, 0, std::nullopt, false, false});
      }
      ++groups[at].count;
    }
  }
  return groups;
}

std::string Describe(const Group& group) {
  const Container& c = group.first;
  std::string what = "pod " + Shown(c.pod);
  if (!c.node.empty()) what += " on node " + Shown(c.node);
  if (group.count > 1)
    what += " (and " + Plural(group.count - 1, "more pod", "more pods") + " alike)";
  what += ", container " + Shown(c.name) + ": ";
  if (!c.waitingReason.empty()) {
    what += Shown(c.waitingReason);
    const ReasonHint* hint = HintFor(c.waitingReason);
    if (!c.waitingMessage.empty() && (!hint || hint->showMessage))
      what += " (" + Shown(c.waitingMessage) + ")";
  } else if (c.stopped) {
    what +=
        "stopped with " + Shown(c.stoppedReason) + ", exit code " + std::to_string(c.stoppedCode);
  } else {
    what += "running, not ready";
  }
  if (c.restarts > 0) what += ", restarted " + Plural(c.restarts, "time", "times");
  if (c.endedBefore)
    what += ", last ended with " + Shown(c.lastReason) + " (exit code " +
            std::to_string(c.lastCode) + ")";
  return what;
}

}  // namespace

namespace {

// The groups of the not-ready containers, those beyond the findings shown marked untold, and the
// ones whose logs are read: at most kMostLogs, failing containers first (a container merely not
// ready yet gets a log read that is left).
struct PodGroups {
  std::vector<Group> groups;
  std::vector<size_t> logged;  // indexes into groups, in the order the logs are read
  long long untoldPods = 0;
};

PodGroups GroupPods(const std::vector<AgentPod>& pods) {
  PodGroups found{GroupAlike(pods), {}, 0};
  // A failing container, or one whose names cannot be used, gets a finding of its own; past
  // kMostPods of them the rest are only counted, and their logs are not read.
  size_t told = 0;
  for (Group& group : found.groups) {
    const Container& c = group.first;
    group.namesValid = IsPodName(c.pod) && IsContainerName(c.name);
    if (!c.Failing() && group.namesValid) continue;
    if (told < kMostPods) {
      ++told;
    } else {
      group.untold = true;
      found.untoldPods += group.count;
    }
  }
  for (bool failing : {true, false})
    for (size_t i = 0; i < found.groups.size(); ++i) {
      const Group& group = found.groups[i];
      const Container& c = group.first;
      if (c.Failing() != failing || !c.Started() || !group.namesValid || group.untold ||
          found.logged.size() == kMostLogs)
        continue;
      found.logged.push_back(i);
    }
  return found;
}

}  // namespace

std::vector<LogToRead> LogsToRead(const std::vector<AgentPod>& pods) {
  PodGroups found = GroupPods(pods);
  std::vector<LogToRead> logs;
  for (size_t i : found.logged) {
    const Container& c = found.groups[i].first;
    logs.push_back({c.pod, c.name, c.restarts > 0});
  }
  return logs;
}

void DiagnosePods(const std::vector<AgentPod>& pods,
                  const std::vector<std::optional<std::string>>& logs, Diagnosis& diagnosis,
                  const AgentSettings& settings) {
  PodGroups found = GroupPods(pods);
  std::vector<Group>& groups = found.groups;
  const long long untoldPods = found.untoldPods;
  for (size_t n = 0; n < found.logged.size() && n < logs.size(); ++n)
    groups[found.logged[n]].log = logs[n];
  for (const Group& group : groups) {
    const Container& c = group.first;
    if (c.Failing()) diagnosis.definiteFailure = true;
    if (group.untold) continue;
    if (!group.namesValid) {
      diagnosis.findings.push_back({Describe(group) + "; name not valid: not read",
                                    std::string(kInvalidNameHint), c.Failing()});
      continue;
    }
    std::vector<LogMatch> matches = group.log ? MatchLog(*group.log) : std::vector<LogMatch>{};
    if (c.Failing()) {
      std::string what = Describe(group);
      if (group.log && matches.empty() && !LastLine(*group.log).empty())
        what += "; last log line: \"" + Shown(LastLine(*group.log)) + "\"";
      const ReasonHint* hint = HintFor(c.Reason());
      diagnosis.findings.push_back(
          {std::move(what), FillIn(hint ? hint->hint : kUnknownReasonHint, c, diagnosis, settings),
           true});
    }
    for (const LogMatch& match : matches) {
      diagnosis.findings.push_back({"log of pod " + Shown(c.pod) + ": \"" + match.line + "\"",
                                    FillIn(match.hint, c, diagnosis, settings), true});
      diagnosis.definiteFailure = true;
    }
  }
  if (untoldPods > 0)
    diagnosis.findings.push_back(
        {"(and " + Plural(untoldPods, "more failing pod", "more failing pods") + ")", ""});
}

namespace {

// The class a FailedCreate names as missing ("no PriorityClass with name X was found"), shown
// safely, or "".
std::string MissingPriorityClass(std::string_view message) {
  constexpr std::string_view kMarker = "no PriorityClass with name ";
  size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return "";
  std::string_view rest = message.substr(at + kMarker.size());
  return Shown(rest.substr(0, rest.find(' ')));
}

// The entry of the table of known events that fits a warning event, if any.
const EventHint* KnownEvent(const WarningEvent& event) {
  for (const EventHint& known : KnownEvents())
    if (known.reason == event.reason &&
        (known.needles.empty() || ContainsWord(event.message, known.needles)))
      return &known;
  return nullptr;
}

// Whether an event is about the part: one of its pods as listed now (any pod when the list is
// unknown: events outlive their pods, and those of pods replaced since say nothing about the
// agent now), or the controller that creates them.
bool Concerns(const WarningEvent& event, AgentPart part, const std::set<std::string>* currentPods) {
  const std::string &kind = event.kind, &name = event.name;
  if (kind == "Pod") return !currentPods || currentPods->contains(name);
  switch (part) {
    case AgentPart::kWhole:
      return true;
    case AgentPart::kNodeAgent:
      return kind == "DaemonSet" && name == kNodeAgentName;
    case AgentPart::kClusterAgent:
      return (kind == "Deployment" && name == kClusterAgentName) ||
             (kind == "ReplicaSet" && name.starts_with(std::string(kClusterAgentName) + "-"));
  }
  return false;
}

}  // namespace

bool InPart(const std::string& app, AgentPart part) {
  switch (part) {
    case AgentPart::kWhole:
      return true;
    case AgentPart::kNodeAgent:
      return app == kNodeAgentName;
    case AgentPart::kClusterAgent:
      return app == kClusterAgentName;
  }
  return false;
}

std::set<std::string> PodNames(const std::vector<AgentPod>& pods, AgentPart part) {
  std::set<std::string> names;
  for (const AgentPod& pod : pods)
    if (InPart(pod.app, part)) names.insert(pod.name);
  return names;
}

// The diagnosis's rule of a definite failure: a container
// of the part that cannot run, or a known warning event of its pods or their controller. A pod
// that is merely slow (pulling, creating, not yet ready without restarts) shows none.
bool ShowsDefiniteFailure(const std::vector<AgentPod>* pods,
                          const std::vector<WarningEvent>* events, AgentPart part) {
  if (pods)
    for (const AgentPod& pod : *pods) {
      // A pod on its way out belongs to the revision being replaced.
      if (pod.deleting || pod.ready || !InPart(pod.app, part)) continue;
      for (const ContainerStatus& status : pod.containers)
        if (!status.ready && Failing(status)) return true;
    }
  if (!events) return false;
  std::optional<std::set<std::string>> podNames;
  if (pods) podNames = PodNames(*pods, part);
  for (const WarningEvent& event : *events)
    if (KnownEvent(event) && Concerns(event, part, podNames ? &*podNames : nullptr)) return true;
  return false;
}

bool KnownEventOfPart(const WarningEvent& event, AgentPart part,
                      const std::set<std::string>* currentPods) {
  return KnownEvent(event) && Concerns(event, part, currentPods);
}

void DiagnoseEvents(const std::vector<WarningEvent>& events,
                    const std::set<std::string>* currentPods, Diagnosis& diagnosis) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const WarningEvent& event : events) {
    const EventHint* hint = KnownEvent(event);
    if (!hint || !Concerns(event, AgentPart::kWhole, currentPods)) continue;
    const std::string &reason = event.reason, &message = event.message;
    const std::string &kind = event.kind, &name = event.name;
    if (!seen.emplace(reason, message).second || seen.size() > kMostEvents) continue;
    diagnosis.findings.push_back({"event " + Shown(reason) + " of " + Shown(kind) + " " +
                                      Shown(name) + ": " + Shown(message),
                                  FillHint(hint->hint, {.kubectl = diagnosis.kubectl,
                                                        .reason = MissingPriorityClass(message)}),
                                  true});
  }
}

namespace {

struct Toleration {
  std::string key, op, value, effect;
  bool Tolerates(const std::string& taintKey, const std::string& taintValue,
                 const std::string& taintEffect) const {
    if (!effect.empty() && effect != taintEffect) return false;
    if (op == "Exists") return key.empty() || key == taintKey;
    return key == taintKey && value == taintValue;
  }
};

std::vector<Toleration> ReadTolerations(const std::optional<std::string>& answer) {
  std::vector<Toleration> fallBack = {{"", "Exists", "", "NoSchedule"},
                                      {"", "Exists", "", "NoExecute"}};
  if (!answer || answer->find('\0') != std::string::npos) return fallBack;
  json list = answer->empty() ? json::array() : ParseJson(*answer);
  if (!list.is_array()) return fallBack;
  std::vector<Toleration> tolerations;
  for (const json& t : list)
    tolerations.push_back(
        {Text(At(t, "key")), Text(At(t, "operator")), Text(At(t, "value")), Text(At(t, "effect"))});
  return tolerations;
}

bool KeepsPodsAway(const NodeTaint& taint) {
  return taint.effect == "NoSchedule" || taint.effect == "NoExecute";
}

}  // namespace

bool MayLackAgent(const std::vector<NodeTaints>& nodes, std::string_view desiredPods) {
  long long desired = 0;
  auto [end, error] =
      std::from_chars(desiredPods.data(), desiredPods.data() + desiredPods.size(), desired);
  bool desiredKnown = error == std::errc() && end == desiredPods.data() + desiredPods.size();
  if (desiredKnown && desired >= static_cast<long long>(nodes.size())) return false;
  return std::any_of(nodes.begin(), nodes.end(), [](const NodeTaints& node) {
    return std::any_of(node.taints.begin(), node.taints.end(), KeepsPodsAway);
  });
}

const AgentPod* TolerationsPod(const std::vector<NodeTaints>& nodes, std::string_view desiredPods,
                               const std::vector<AgentPod>* pods) {
  if (!pods || !MayLackAgent(nodes, desiredPods)) return nullptr;
  for (const AgentPod& pod : *pods)
    if (pod.app == kNodeAgentName && IsPodName(pod.name)) return &pod;
  return nullptr;
}

void DiagnoseNodes(const std::vector<NodeTaints>& nodes, std::string_view desiredPods,
                   const std::optional<std::string>& tolerations, Diagnosis& diagnosis) {
  if (!MayLackAgent(nodes, desiredPods)) return;
  std::vector<Toleration> tolerated = ReadTolerations(tolerations);
  std::vector<std::string> shown;
  size_t tainted = 0;
  for (const NodeTaints& node : nodes) {
    std::string keys;
    for (const NodeTaint& taint : node.taints) {
      if (!KeepsPodsAway(taint)) continue;
      bool isTolerated = false;
      for (const Toleration& t : tolerated)
        isTolerated = isTolerated || t.Tolerates(taint.key, taint.value, taint.effect);
      if (!isTolerated) keys += (keys.empty() ? "" : ", ") + Shown(taint.key);
    }
    if (keys.empty()) continue;
    if (++tainted <= kMostNodes) shown.push_back(Shown(node.name) + " (" + keys + ")");
  }
  if (tainted == 0) return;
  std::string what = "nodes with taints the agent does not tolerate: ";
  for (size_t i = 0; i < shown.size(); ++i) what += (i ? ", " : "") + shown[i];
  if (tainted > shown.size()) what += " and " + std::to_string(tainted - shown.size()) + " more";
  diagnosis.findings.push_back(
      {std::move(what), std::string("they get no agent: remove the taint, or add a toleration for "
                                    "it to the DaemonSet ") +
                            kNodeAgentName});
}

bool IsContainerName(std::string_view name) { return name.size() <= 63 && IsLabel(name); }

bool IsPodName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.')) {
    if (!IsLabel(name.substr(0, dot))) return false;
    name.remove_prefix(dot + 1);
  }
  return IsLabel(name);
}

std::vector<LogMatch> MatchLog(std::string_view log) {
  std::span<const LogPattern> patterns = KnownLogPatterns();
  struct Last {
    std::string_view line;
    size_t matchEnd;
  };
  std::vector<std::optional<Last>> last(patterns.size());
  while (!log.empty()) {
    std::string_view line = TakeLogLine(log);
    // Each line counts once, for the first pattern it fits.
    for (size_t i = 0; i < patterns.size(); ++i) {
      auto end = FindWord(line, patterns[i].needles);
      if (end && (patterns[i].context.empty() || ContainsWord(line, patterns[i].context))) {
        last[i] = Last{line, *end};
        break;
      }
    }
  }
  std::vector<LogMatch> matches;
  for (size_t i = 0; i < patterns.size(); ++i)
    if (last[i])
      matches.push_back({ShownAround(last[i]->line, last[i]->matchEnd), patterns[i].hint});
  return matches;
}

}  // namespace installer
