#include "installer/kubernetes/cluster_reads.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"

namespace installer {
namespace {

using nlohmann::json;

// Per pod: name, node, app label, deletion time, Ready condition; then per container: name,
// ready, restarts, the waiting state (JSON), the running state's start, the reason and exit
// code of the current and of the last termination; last the pod's creation time.
constexpr size_t kPodFields = 5;
constexpr size_t kContainerFields = 9;
constexpr const char* kPodsPath =
    "jsonpath={range .items[*]}{.metadata.name}{\"\\t\"}{.spec.nodeName}{\"\\t\"}"
    "{.metadata.labels.app}{\"\\t\"}{.metadata.deletionTimestamp}{\"\\t\"}"
    "{.status.conditions[?(@.type==\"Ready\")].status}"
    "{range .status.containerStatuses[*]}{\"\\t\"}{.name}{\"\\t\"}{.ready}{\"\\t\"}"
    "{.restartCount}{\"\\t\"}{.state.waiting}{\"\\t\"}{.state.running.startedAt}{\"\\t\"}"
    "{.state.terminated.reason}{\"\\t\"}{.state.terminated.exitCode}{\"\\t\"}"
    "{.lastState.terminated.reason}{\"\\t\"}{.lastState.terminated.exitCode}{end}{\"\\t\"}"
    "{.metadata.creationTimestamp}{\"\\n\"}{end}";
// Per node: name and taints (JSON).
constexpr const char* kNodesPath =
    "jsonpath={range .items[*]}{.metadata.name}{\"\\t\"}{.spec.taints}{\"\\n\"}{end}";

// Calls read on each line but an empty last one; counts the lines it refuses.
template <typename Item, typename Read>
Listing<Item> EachLine(std::string_view answer, Read read) {
  Listing<Item> listing;
  while (!answer.empty()) {
    std::string_view line = TakeLine(answer);
    if (std::optional<Item> item = read(line)) {
      listing.items.push_back(std::move(*item));
    } else {
      ++listing.unreadable;
    }
  }
  return listing;
}

// A decimal count as kubectl prints it; an empty field is 0.
std::optional<long long> Number(std::string_view field) {
  if (field.empty()) return 0;
  long long value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// A JSON field: absent when empty, std::nullopt when it is not JSON.
std::optional<json> Json(std::string_view field) {
  if (field.empty()) return json();
  if (field.find('\0') != std::string_view::npos) return std::nullopt;
  json value = json::parse(field, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string Text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<AgentPod> ReadPod(std::string_view line) {
  std::vector<std::string_view> f = SplitTabs(line);
  if (f.size() < kPodFields + 1 || (f.size() - kPodFields - 1) % kContainerFields != 0)
    return std::nullopt;
  AgentPod pod{std::string(f[0]), std::string(f[1]), std::string(f[2]),
               !f[3].empty(),     f[4] == "True",    {}};
  pod.created = ParseClusterTime(f.back());
  for (size_t at = kPodFields; at + 1 < f.size(); at += kContainerFields) {
    std::optional<long long> restarts = Number(f[at + 2]), stoppedCode = Number(f[at + 6]),
                             lastCode = Number(f[at + 8]);
    std::optional<json> waiting = Json(f[at + 3]);
    if (!restarts || !stoppedCode || !lastCode || !waiting) return std::nullopt;
    ContainerStatus c;
    c.name = f[at];
    c.ready = f[at + 1] == "true";
    c.restarts = *restarts;
    c.waitingReason = Text(*waiting, "reason");
    c.waitingMessage = Text(*waiting, "message");
    c.running = !f[at + 4].empty();
    // The exit code is always given with a termination.
    c.stopped = !f[at + 6].empty();
    c.stoppedReason = f[at + 5];
    c.stoppedCode = *stoppedCode;
    c.endedBefore = !f[at + 8].empty();
    c.lastReason = f[at + 7];
    c.lastCode = *lastCode;
    pod.containers.push_back(std::move(c));
  }
  return pod;
}

const json& At(const json& object, const char* key) {
  static const json kAbsent;
  if (!object.is_object()) return kAbsent;
  auto it = object.find(key);
  return it == object.end() ? kAbsent : *it;
}

std::optional<ClusterTime> TimeAt(const json& value) {
  return value.is_string() ? ParseClusterTime(value.get<std::string>()) : std::nullopt;
}

std::optional<WarningEvent> ReadEvent(const json& event) {
  if (!event.is_object()) return std::nullopt;
  const json& object = At(event, "involvedObject");
  WarningEvent read{Text(event, "reason"), Text(object, "kind"), Text(object, "name"),
                    Text(event, "message")};
  read.lastSeen = TimeAt(At(At(event, "series"), "lastObservedTime"));
  if (!read.lastSeen) read.lastSeen = TimeAt(At(event, "lastTimestamp"));
  if (!read.lastSeen) read.lastSeen = TimeAt(At(event, "eventTime"));
  return read;
}

// Digits of a fixed count at text[at...], or nothing.
std::optional<int> Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<NodeTaints> ReadNode(std::string_view line) {
  std::vector<std::string_view> f = SplitTabs(line);
  std::optional<json> taints = f.size() == 2 ? Json(f[1]) : std::nullopt;
  if (!taints || !(taints->is_null() || taints->is_array())) return std::nullopt;
  NodeTaints node{std::string(f[0]), {}};
  for (const json& taint : *taints)
    node.taints.push_back({Text(taint, "key"), Text(taint, "value"), Text(taint, "effect")});
  return node;
}

template <typename Item>
Result<Listing<Item>> Read(CommandRunner& runner, const std::vector<std::string>& args,
                           Listing<Item> (*parse)(std::string_view)) {
  auto answer = runner.RunListing("kubectl", args);
  if (!answer) return std::unexpected(answer.error());
  return parse(*answer);
}

}  // namespace

std::vector<std::string> AgentPodsArgs() {
  return {"get", "pods", "-n", kAgentNamespace, "-l", kAgentPodSelector, "-o", kPodsPath};
}

std::vector<std::string> WarningEventsArgs() {
  return {"get", "events", "-n", kAgentNamespace, "--field-selector", "type=Warning", "-o", "json"};
}

std::optional<ClusterTime> ParseClusterTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or +HH:MM / -HH:MM.
  auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  size_t at = 19;
  std::chrono::microseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    long long scale = 100000;
    size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (scale > 0) {
        fraction += std::chrono::microseconds((text[at] - '0') * scale);
        scale /= 10;
      }
    if (digits == 0) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    auto hours = Digits(text, at + 1, 2), minutes = Digits(text, at + 4, 2);
    if (!hours || !minutes) return std::nullopt;
    offset = std::chrono::minutes(*hours * 60 + *minutes);
    if (text[at] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + fraction - offset;
}

std::vector<std::string> NodesArgs() { return {"get", "nodes", "-o", kNodesPath}; }

Listing<AgentPod> ParseAgentPods(std::string_view answer) {
  return EachLine<AgentPod>(answer, ReadPod);
}
Listing<WarningEvent> ParseWarningEvents(std::string_view answer) {
  Listing<WarningEvent> listing;
  if (answer.find_first_not_of(" \t\r\n") == std::string_view::npos) return listing;
  json list = answer.find('\0') == std::string_view::npos
                  ? json::parse(answer, nullptr, /*allow_exceptions=*/false)
                  : json();
  const json& items = At(list, "items");
  if (!items.is_array()) {
    listing.unreadable = 1;
    return listing;
  }
  for (const json& event : items) {
    if (std::optional<WarningEvent> read = ReadEvent(event)) {
      listing.items.push_back(std::move(*read));
    } else {
      ++listing.unreadable;
    }
  }
  return listing;
}
Listing<NodeTaints> ParseNodes(std::string_view answer) {
  return EachLine<NodeTaints>(answer, ReadNode);
}

Result<Listing<AgentPod>> ReadAgentPods(CommandRunner& runner) {
  return Read(runner, AgentPodsArgs(), ParseAgentPods);
}
Result<Listing<WarningEvent>> ReadWarningEvents(CommandRunner& runner) {
  return Read(runner, WarningEventsArgs(), ParseWarningEvents);
}
Result<Listing<NodeTaints>> ReadNodes(CommandRunner& runner) {
  return Read(runner, NodesArgs(), ParseNodes);
}

}  // namespace installer
