#include "installer/kubernetes/cluster_reads.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/known_failures.hpp"
#include "text/go_quote.hpp"

namespace installer {
namespace {

using nlohmann::json;

// What kubectl prints for the reads of free text: a Go template, in which printf "%q" writes
// each such text as a Go string literal, so that no tab or newline of its own reaches the line.
// A field that is absent prints nothing ("with" skips it); names, numbers and times are printed
// as they are. Per pod: name, node, app label, deletion time, the Ready condition's status
// (quoted), the phase (quoted); then per container: name, ready, restarts, the waiting reason
// and message (quoted), whether it runs, the reason (quoted) and exit code of the current and of
// the last termination; last the pod's creation time.
constexpr size_t kPodFields = 6;
constexpr size_t kContainerFields = 10;

// A field of the template's line: "{{"\t"}}" between fields.
constexpr const char* kTab = R"({{"\t"}})";

std::string Quoted(const std::string& path) {
  return "{{with " + path + R"(}}{{printf "%q" .}}{{end}})";
}
std::string Plain(const std::string& path) { return "{{with " + path + "}}{{.}}{{end}}"; }

// The waiting message is printed only where the diagnosis shows it: for a reason whose message
// tells the operator nothing (a crash loop's "back-off 5m0s restarting failed container=...")
// it would be most of the line, on every crash-looping pod of a large cluster.
std::string WaitingMessage() {
  std::string unshown;
  for (const ReasonHint& hint : KnownReasons())
    if (!hint.showMessage) unshown += " \"" + std::string(hint.reason) + "\"";
  return "{{if not (eq (print .reason)" + unshown + ")}}" + Quoted(".message") + "{{end}}";
}

// A termination's reason and exit code; two empty fields without one (the API always gives a
// terminated state its exit code).
std::string Termination(const std::string& path) {
  return "{{with " + path + "}}" + Quoted(".reason") + kTab +
         "{{if .exitCode}}{{.exitCode}}{{else}}0{{end}}{{else}}" + kTab + "{{end}}";
}

std::string PodsTemplate() {
  const std::string tab = kTab;
  std::string t = "go-template={{range .items}}";
  t += Plain(".metadata.name") + tab + Plain(".spec.nodeName") + tab +
       Plain(".metadata.labels.app") + tab + Plain(".metadata.deletionTimestamp") + tab;
  t += R"({{range .status.conditions}}{{if eq (print .type) "Ready"}})" + Quoted(".status") +
       "{{end}}{{end}}" + tab + Quoted(".status.phase");
  t += "{{range .status.containerStatuses}}";
  t += tab + Plain(".name") + tab + "{{if .ready}}true{{end}}" + tab + Plain(".restartCount");
  t += tab + "{{with .state.waiting}}" + Quoted(".reason") + tab + WaitingMessage() + "{{else}}" +
       tab + "{{end}}";
  t += tab + "{{with .state.running}}{{with .startedAt}}running{{end}}{{end}}";
  t += tab + Termination(".state.terminated") + tab + Termination(".lastState.terminated");
  t += "{{end}}" + tab + Plain(".metadata.creationTimestamp") + R"({{"\n"}}{{end}})";
  return t;
}

// Per event: reason, kind and name of the object it is about, message (all quoted), then the
// times of its latest occurrence: series.lastObservedTime, lastTimestamp, eventTime.
std::string EventsTemplate() {
  return "go-template={{range .items}}" + Quoted(".reason") + kTab +
         Quoted(".involvedObject.kind") + kTab + Quoted(".involvedObject.name") + kTab +
         Quoted(".message") + kTab + Plain(".series.lastObservedTime") + kTab +
         Plain(".lastTimestamp") + kTab + Plain(".eventTime") + R"({{"\n"}}{{end}})";
}
constexpr size_t kEventFields = 7;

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
  json value = ParseJson(field);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string Text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A quoted field as the text it stands for: "" when empty, nothing when it is no Go literal.
std::optional<std::string> Unquoted(std::string_view field) {
  if (field.empty()) return std::string();
  return text::GoUnquote(field);
}

std::optional<AgentPod> ReadPod(std::string_view line) {
  std::vector<std::string_view> f = SplitTabs(line);
  if (f.size() < kPodFields + 1 || (f.size() - kPodFields - 1) % kContainerFields != 0)
    return std::nullopt;
  std::optional<std::string> ready = Unquoted(f[4]), phase = Unquoted(f[5]);
  if (!ready || !phase) return std::nullopt;
  AgentPod pod;
  pod.name = f[0];
  pod.node = f[1];
  pod.app = f[2];
  pod.deleting = !f[3].empty();
  pod.ready = *ready == "True";
  pod.phase = std::move(*phase);
  pod.created = ParseClusterTime(f.back());
  for (size_t at = kPodFields; at + 1 < f.size(); at += kContainerFields) {
    std::optional<long long> restarts = Number(f[at + 2]), stoppedCode = Number(f[at + 7]),
                             lastCode = Number(f[at + 9]);
    std::optional<std::string> waitingReason = Unquoted(f[at + 3]),
                               waitingMessage = Unquoted(f[at + 4]),
                               stoppedReason = Unquoted(f[at + 6]),
                               lastReason = Unquoted(f[at + 8]);
    if (!restarts || !stoppedCode || !lastCode || !waitingReason || !waitingMessage ||
        !stoppedReason || !lastReason)
      return std::nullopt;
    ContainerStatus c;
    c.name = f[at];
    c.ready = f[at + 1] == "true";
    c.restarts = *restarts;
    c.waitingReason = std::move(*waitingReason);
    c.waitingMessage = std::move(*waitingMessage);
    c.running = !f[at + 5].empty();
    // The exit code is always given with a termination.
    c.stopped = !f[at + 7].empty();
    c.stoppedReason = std::move(*stoppedReason);
    c.stoppedCode = *stoppedCode;
    c.endedBefore = !f[at + 9].empty();
    c.lastReason = std::move(*lastReason);
    c.lastCode = *lastCode;
    pod.containers.push_back(std::move(c));
  }
  return pod;
}

std::optional<WarningEvent> ReadEvent(std::string_view line) {
  std::vector<std::string_view> f = SplitTabs(line);
  if (f.size() != kEventFields) return std::nullopt;
  std::optional<std::string> reason = Unquoted(f[0]), kind = Unquoted(f[1]), name = Unquoted(f[2]),
                             message = Unquoted(f[3]);
  if (!reason || !kind || !name || !message) return std::nullopt;
  WarningEvent read{std::move(*reason), std::move(*kind), std::move(*name), std::move(*message)};
  for (size_t at = 4; at < kEventFields && !read.lastSeen; ++at)
    if (!f[at].empty()) read.lastSeen = ParseClusterTime(f[at]);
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

// The free text of a reading, which anyone who can write to the cluster may fill, redacted as
// it is read: names, reasons and figures stay as the tool matches and uses them.
void RedactFreeText(AgentPod& pod, const CommandRunner& runner) {
  for (ContainerStatus& c : pod.containers) c.waitingMessage = runner.Redacted(c.waitingMessage);
}
void RedactFreeText(WarningEvent& event, const CommandRunner& runner) {
  event.message = runner.Redacted(event.message);
}
void RedactFreeText(NodeTaints&, const CommandRunner&) {}

template <typename Item>
Result<Listing<Item>> Read(CommandRunner& runner, const std::vector<std::string>& args,
                           Listing<Item> (*parse)(std::string_view)) {
  auto answer = runner.RunListing("kubectl", args);
  if (!answer) return std::unexpected(answer.error());
  Listing<Item> listing = parse(*answer);
  for (Item& item : listing.items) RedactFreeText(item, runner);
  return listing;
}

}  // namespace

std::vector<std::string> AgentPodsArgs() {
  static const std::string kPodsPath = PodsTemplate();
  return {"get", "pods", "-n", kAgentNamespace, "-l", kAgentPodSelector, "-o", kPodsPath};
}

std::vector<std::string> WarningEventsArgs() {
  static const std::string kEventsPath = EventsTemplate();
  // The crash loop's back-off, one event per pod and restart, repeats what the pods' status
  // already shows (CrashLoopBackOff), and no rule reads it: at thousands of nodes it would be
  // most of the answer. The image pull's back-off is a Normal event, never read.
  return {
      "get", "events",   "-n", kAgentNamespace, "--field-selector", "type=Warning,reason!=BackOff",
      "-o",  kEventsPath};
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
  return EachLine<WarningEvent>(answer, ReadEvent);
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
