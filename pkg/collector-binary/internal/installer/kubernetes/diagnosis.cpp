#include "installer/kubernetes/diagnosis.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/known_failures.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

using nlohmann::json;

// Text from the cluster is cut to this many bytes on screen.
constexpr size_t kShownBytes = 200;
constexpr size_t kMostLogs = 3;
constexpr size_t kMostPods = 10;
constexpr size_t kMostNodes = 5;
constexpr size_t kMostEvents = 5;

std::string Shown(std::string_view text) { return text::ShowSafely(text, kShownBytes); }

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

long long Number(const json& value) {
  return value.is_number_integer() ? value.get<long long>() : 0;
}

// The items of a kubectl list, or an empty array.
const json& Items(const json& list) {
  static const json kNone = json::array();
  const json& items = At(list, "items");
  return items.is_array() ? items : kNone;
}

// Lower-case letters and digits, with hyphens only inside.
bool IsLabel(std::string_view part) {
  auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (part.empty() || !alphanumeric(part.front()) || !alphanumeric(part.back())) return false;
  return std::all_of(part.begin(), part.end(), [&](char c) { return alphanumeric(c) || c == '-'; });
}

bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A needle that begins or ends with a word character only counts as a whole word there; before
// a number, a dot also joins (the fraction of a timestamp). Returns where the match ends.
std::optional<size_t> FindNeedle(std::string_view line, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  const bool digitStart = std::isdigit(static_cast<unsigned char>(needle.front()));
  for (size_t at = line.find(needle); at != std::string_view::npos;
       at = line.find(needle, at + 1)) {
    size_t end = at + needle.size();
    bool startOk = !IsWordByte(needle.front()) || at == 0 ||
                   !(IsWordByte(line[at - 1]) || (digitStart && line[at - 1] == '.'));
    bool endOk = !IsWordByte(needle.back()) || end == line.size() || !IsWordByte(line[end]);
    if (startOk && endOk) return end;
  }
  return std::nullopt;
}

std::optional<size_t> FindAny(std::string_view line, std::string_view needles) {
  while (!needles.empty()) {
    size_t bar = needles.find('|');
    if (auto end = FindNeedle(line, needles.substr(0, bar))) return end;
    if (bar == std::string_view::npos) break;
    needles.remove_prefix(bar + 1);
  }
  return std::nullopt;
}

bool ContainsAny(std::string_view line, std::string_view needles) {
  return FindAny(line, needles).has_value();
}

std::string LastLine(std::string_view log) {
  std::string_view trimmed = text::TrimSpace(log);
  size_t newline = trimmed.rfind('\n');
  return std::string(
      text::TrimSpace(newline == std::string_view::npos ? trimmed : trimmed.substr(newline + 1)));
}

// A log line as shown: cut to kShownBytes, and when what matched lies beyond them, the cut
// text ends with the match instead of starting with the line (collector lines begin with a
// timestamp, a level and a source file, which say little).
std::string ShowMatch(std::string_view line, size_t matchEnd) {
  if (matchEnd <= kShownBytes) return Shown(line);
  size_t start = matchEnd - kShownBytes;
  // Never start inside a character: skip UTF-8 continuation bytes.
  while (start < line.size() && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) ++start;
  return "... " + Shown(line.substr(start));
}

// One container of a pod that is not ready, as far as the diagnosis cares.
struct Container {
  std::string pod, node, app, name;
  std::string waitingReason, waitingMessage;
  bool stopped = false;  // terminated now
  std::string stoppedReason;
  long long stoppedCode = 0;
  bool endedBefore = false;  // has a last termination
  std::string lastReason;
  long long lastCode = 0;
  long long restarts = 0;
  bool running = false;

  bool Benign(const std::string& reason) const {
    return reason == "ContainerCreating" || reason == "PodInitializing";
  }
  // Cannot run, as opposed to still starting.
  bool Failing() const {
    bool waitingFails = !waitingReason.empty() && !Benign(waitingReason);
    bool stopFails = stopped && (stoppedReason == "OOMKilled" || stoppedCode != 0);
    bool lastFails = endedBefore && (lastReason == "OOMKilled" || lastCode != 0);
    return waitingFails || stopFails || lastFails;
  }
  bool Started() const { return running || stopped || restarts > 0; }
  // The reason that picks the hint: running out of memory explains a crash loop best.
  std::string Reason() const {
    if ((stopped && stoppedReason == "OOMKilled") || (endedBefore && lastReason == "OOMKilled"))
      return "OOMKilled";
    if (!waitingReason.empty() && !Benign(waitingReason)) return waitingReason;
    if (stopped && !stoppedReason.empty()) return stoppedReason;
    if (endedBefore && lastCode != 0) return lastReason;
    return Failing() ? "Error" : "";
  }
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

std::string FillIn(std::string_view hint, const Container& c) {
  return FillHint(hint, {c.pod, c.name, c.Workload()});
}

std::string Plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::vector<Container> NotReadyContainers(const json& pods) {
  std::vector<Container> found;
  for (const json& pod : Items(pods)) {
    const json& metadata = At(pod, "metadata");
    // A pod on its way out belongs to the revision being replaced.
    if (!At(metadata, "deletionTimestamp").is_null()) continue;
    bool ready = false;
    for (const json& condition : At(At(pod, "status"), "conditions"))
      if (Text(At(condition, "type")) == "Ready") ready = Text(At(condition, "status")) == "True";
    if (ready) continue;
    for (const json& status : At(At(pod, "status"), "containerStatuses")) {
      if (At(status, "ready").is_boolean() && At(status, "ready").get<bool>()) continue;
      Container c;
      c.pod = Text(At(metadata, "name"));
      c.app = Text(At(At(metadata, "labels"), "app"));
      c.node = Text(At(At(pod, "spec"), "nodeName"));
      c.name = Text(At(status, "name"));
      c.restarts = Number(At(status, "restartCount"));
      const json& state = At(status, "state");
      c.waitingReason = Text(At(At(state, "waiting"), "reason"));
      c.waitingMessage = Text(At(At(state, "waiting"), "message"));
      c.running = At(state, "running").is_object();
      if (const json& t = At(state, "terminated"); t.is_object()) {
        c.stopped = true;
        c.stoppedReason = Text(At(t, "reason"));
        c.stoppedCode = Number(At(t, "exitCode"));
      }
      if (const json& t = At(At(status, "lastState"), "terminated"); t.is_object()) {
        c.endedBefore = true;
        c.lastReason = Text(At(t, "reason"));
        c.lastCode = Number(At(t, "exitCode"));
      }
      if (c.Failing() || c.Started()) found.push_back(std::move(c));
    }
  }
  return found;
}

std::vector<Group> GroupAlike(std::vector<Container> containers) {
  std::vector<Group> groups;
  std::vector<std::string> keys;
  for (Container& c : containers) {
    std::string key = c.app + "/" + c.name + "/" + c.Reason();
    size_t at = 0;
    while (at < keys.size() && keys[at] != key) ++at;
    if (at == keys.size()) {
      keys.push_back(key);
      groups.push_back(Group{std::move(c), 0, std::nullopt, false, false});
    }
    ++groups[at].count;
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

// Only the fields the diagnosis reads are kept while a list is decoded: real lists carry much
// more (managed fields, whole pod specs, the images of every node), and building all of it
// would take longer than reading it. A key is kept wherever it occurs.
bool Wanted(const std::string& key) {
  static constexpr std::string_view kWanted[] = {"items",
                                                 "metadata",
                                                 "name",
                                                 "labels",
                                                 "app",
                                                 "deletionTimestamp",
                                                 "spec",
                                                 "nodeName",
                                                 "tolerations",
                                                 "key",
                                                 "operator",
                                                 "value",
                                                 "effect",
                                                 "taints",
                                                 "status",
                                                 "conditions",
                                                 "type",
                                                 "containerStatuses",
                                                 "ready",
                                                 "restartCount",
                                                 "state",
                                                 "lastState",
                                                 "waiting",
                                                 "running",
                                                 "terminated",
                                                 "reason",
                                                 "message",
                                                 "exitCode",
                                                 "involvedObject",
                                                 "kind"};
  static const std::unordered_set<std::string_view> kSet(std::begin(kWanted), std::end(kWanted));
  return kSet.contains(key);
}

// Builds the document from the parser's events, skipping the values of unwanted keys whole.
class WantedFields : public nlohmann::json_sax<json> {
 public:
  json root;

  bool null() override { return Add(nullptr); }
  bool boolean(bool value) override { return Add(value); }
  bool number_integer(number_integer_t value) override { return Add(value); }
  bool number_unsigned(number_unsigned_t value) override { return Add(value); }
  bool number_float(number_float_t value, const string_t&) override { return Add(value); }
  bool string(string_t& value) override { return Add(std::move(value)); }
  bool binary(binary_t&) override { return Add(nullptr); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& key) override {
    if (skipped_ == 0) {
      skipNext_ = !Wanted(key);
      key_ = std::move(key);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Where the next value goes, or nullptr when it is skipped.
  json* Place(json value) {
    if (skipped_ > 0) return nullptr;
    if (skipNext_) {
      skipNext_ = false;
      return nullptr;
    }
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_object()) return &(parent[key_] = std::move(value));
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool Add(json value) {
    Place(std::move(value));
    return true;
  }
  bool Open(json container) {
    if (json* placed = Place(std::move(container))) {
      open_.push_back(placed);
    } else {
      ++skipped_;
    }
    return true;
  }
  bool Close() {
    if (skipped_ > 0) {
      --skipped_;
    } else if (!open_.empty()) {
      open_.pop_back();
    }
    return true;
  }

  std::vector<json*> open_;  // the containers being filled, innermost last
  std::string key_;
  bool skipNext_ = false;
  int skipped_ = 0;  // depth inside a skipped container
};

// A run of the diagnosis: its JSON list, or the finding that says why it could not be read.
std::optional<json> ReadList(CommandRunner& runner, const std::vector<std::string>& args,
                             const char* what, std::vector<Finding>& findings) {
  auto output = runner.RunCommand("kubectl", args);
  if (!output) {
    findings.push_back({std::string("could not list ") + what + " (" + output.error().message + ")",
                        "kubectl's message is above"});
    return std::nullopt;
  }
  // The parser takes a NUL byte for the end of its input and would ignore what follows it; JSON
  // has no place for one, so an answer that holds one is not a list.
  WantedFields fields;
  bool parsed = output->find('\0') == std::string::npos &&
                json::sax_parse(output->data(), output->data() + output->size(), &fields,
                                json::input_format_t::json, /*strict=*/true);
  json list = std::move(fields.root);
  if (!parsed || !list.is_object()) {
    findings.push_back(
        {std::string("could not read the list of ") + what, "kubectl did not print a JSON list"});
    return std::nullopt;
  }
  return list;
}

void DiagnosePods(CommandRunner& runner, const json& pods, Diagnosis& diagnosis) {
  std::vector<Group> groups = GroupAlike(NotReadyContainers(pods));
  // A failing container, or one whose names cannot be used, gets a finding of its own; past
  // kMostPods of them the rest are only counted, and their logs are not read.
  size_t told = 0;
  long long untoldPods = 0;
  for (Group& group : groups) {
    const Container& c = group.first;
    group.namesValid = IsPodName(c.pod) && IsContainerName(c.name);
    if (!c.Failing() && group.namesValid) continue;
    if (told < kMostPods) {
      ++told;
    } else {
      group.untold = true;
      untoldPods += group.count;
    }
  }
  // Failing containers first: a container merely not ready yet gets a log read that is left.
  size_t logsRead = 0;
  for (bool failing : {true, false})
    for (Group& group : groups) {
      const Container& c = group.first;
      if (c.Failing() != failing || !c.Started() || !group.namesValid || group.untold ||
          logsRead == kMostLogs)
        continue;
      ++logsRead;
      std::vector<std::string> args = {"logs", "-n", kAgentNamespace, "-c", c.name, "--tail=50"};
      if (c.restarts > 0) args.push_back("--previous");
      args.insert(args.end(), {"--", c.pod});
      // A log that cannot be read leaves the pod's own finding; kubectl's message is on stderr.
      if (auto log = runner.RunCommand("kubectl", args)) group.log = std::move(*log);
    }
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
          {std::move(what), FillIn(hint ? hint->hint : kUnknownReasonHint, c), true});
    }
    for (const LogMatch& match : matches) {
      diagnosis.findings.push_back(
          {"log of pod " + Shown(c.pod) + ": \"" + match.line + "\"", FillIn(match.hint, c), true});
      diagnosis.definiteFailure = true;
    }
  }
  if (untoldPods > 0)
    diagnosis.findings.push_back(
        {"(and " + Plural(untoldPods, "more failing pod", "more failing pods") + ")", ""});
}

void DiagnoseEvents(const json& events, const std::set<std::string>* currentPods,
                    Diagnosis& diagnosis) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const json& event : Items(events)) {
    std::string reason = Text(At(event, "reason"));
    std::string message = Text(At(event, "message"));
    const EventHint* hint = nullptr;
    for (const EventHint& known : KnownEvents())
      if (known.reason == reason &&
          (known.needles.empty() || ContainsAny(message, known.needles))) {
        hint = &known;
        break;
      }
    if (!hint) continue;
    const json& object = At(event, "involvedObject");
    std::string kind = Text(At(object, "kind")), name = Text(At(object, "name"));
    // Events outlive their pods: those of pods replaced since say nothing about the agent now.
    if (kind == "Pod" && currentPods && !currentPods->contains(name)) continue;
    if (!seen.emplace(reason, message).second || seen.size() > kMostEvents) continue;
    diagnosis.findings.push_back({"event " + Shown(reason) + " of " + Shown(kind) + " " +
                                      Shown(name) + ": " + Shown(message),
                                  std::string(hint->hint), true});
    diagnosis.definiteFailure = true;
  }
}

struct Toleration {
  std::string key, op, value, effect;
  bool Tolerates(const std::string& taintKey, const std::string& taintValue,
                 const std::string& taintEffect) const {
    if (!effect.empty() && effect != taintEffect) return false;
    if (op == "Exists") return key.empty() || key == taintKey;
    return key == taintKey && value == taintValue;
  }
};

// Read from a pod of the per-node agent, which carries what the DaemonSet in the cluster
// tolerates; without one, what the manifest gives it.
std::vector<Toleration> AgentTolerations(const json* pods) {
  if (pods)
    for (const json& pod : Items(*pods)) {
      if (Text(At(At(At(pod, "metadata"), "labels"), "app")) != kNodeAgentName) continue;
      std::vector<Toleration> tolerations;
      for (const json& t : At(At(pod, "spec"), "tolerations"))
        tolerations.push_back({Text(At(t, "key")), Text(At(t, "operator")), Text(At(t, "value")),
                               Text(At(t, "effect"))});
      return tolerations;
    }
  return {{"", "Exists", "", "NoSchedule"}, {"", "Exists", "", "NoExecute"}};
}

void DiagnoseNodes(const json& nodes, std::string_view desiredPods, const json* pods,
                   Diagnosis& diagnosis) {
  const json& items = Items(nodes);
  long long desired = 0;
  auto [end, error] =
      std::from_chars(desiredPods.data(), desiredPods.data() + desiredPods.size(), desired);
  bool desiredKnown = error == std::errc() && end == desiredPods.data() + desiredPods.size();
  if (desiredKnown && desired >= static_cast<long long>(items.size())) return;

  std::vector<Toleration> tolerations = AgentTolerations(pods);
  std::vector<std::string> shown;
  size_t tainted = 0;
  for (const json& node : items) {
    std::string keys;
    for (const json& taint : At(At(node, "spec"), "taints")) {
      std::string key = Text(At(taint, "key")), value = Text(At(taint, "value")),
                  effect = Text(At(taint, "effect"));
      if (effect != "NoSchedule" && effect != "NoExecute") continue;
      bool tolerated = false;
      for (const Toleration& t : tolerations)
        tolerated = tolerated || t.Tolerates(key, value, effect);
      if (!tolerated) keys += (keys.empty() ? "" : ", ") + Shown(key);
    }
    if (keys.empty()) continue;
    if (++tainted <= kMostNodes)
      shown.push_back(Shown(Text(At(At(node, "metadata"), "name"))) + " (" + keys + ")");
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

}  // namespace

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
    size_t newline = log.find('\n');
    std::string_view line = log.substr(0, newline);
    log.remove_prefix(newline == std::string_view::npos ? log.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Each line counts once, for the first pattern it fits.
    for (size_t i = 0; i < patterns.size(); ++i) {
      auto end = FindAny(line, patterns[i].needles);
      if (end && (patterns[i].context.empty() || ContainsAny(line, patterns[i].context))) {
        last[i] = Last{line, *end};
        break;
      }
    }
  }
  std::vector<LogMatch> matches;
  for (size_t i = 0; i < patterns.size(); ++i)
    if (last[i]) matches.push_back({ShowMatch(last[i]->line, last[i]->matchEnd), patterns[i].hint});
  return matches;
}

Diagnosis Diagnose(CommandRunner& runner, std::string_view desiredPods) {
  const std::string ns = kAgentNamespace;
  Diagnosis diagnosis;

  std::optional<json> pods = ReadList(
      runner,
      {"get", "pods", "-n", ns, "-l",
       std::string("app in (") + kNodeAgentName + "," + kClusterAgentName + ")", "-o", "json"},
      "the agent's pods", diagnosis.findings);
  std::set<std::string> podNames;
  if (pods) {
    DiagnosePods(runner, *pods, diagnosis);
    for (const json& pod : Items(*pods)) podNames.insert(Text(At(At(pod, "metadata"), "name")));
  }

  if (std::optional<json> events = ReadList(
          runner, {"get", "events", "-n", ns, "--field-selector", "type=Warning", "-o", "json"},
          "the warning events", diagnosis.findings))
    DiagnoseEvents(*events, pods ? &podNames : nullptr, diagnosis);

  // Only the count of nodes tells whether some get no agent, so the nodes are always read here;
  // a failure to read them only loses that finding.
  std::vector<Finding> ignored;
  if (std::optional<json> nodes =
          ReadList(runner, {"get", "nodes", "-o", "json"}, "the nodes", ignored))
    DiagnoseNodes(*nodes, desiredPods, pods ? &*pods : nullptr, diagnosis);

  if (diagnosis.findings.empty())
    diagnosis.findings.push_back(
        {"no failing pod found", "the agent may still be starting; check again with --status"});
  return diagnosis;
}

std::string FormatDiagnosis(const Diagnosis& diagnosis) {
  const std::string separator(kSeparator);
  std::string block = "\n" + separator + "\nDiagnosis\n" + separator + "\n\n";
  for (const Finding& finding : diagnosis.findings)
    block += "  - " + finding.what + (finding.hint.empty() ? "" : ": " + finding.hint) + "\n";
  return block + "\n";
}

}  // namespace installer
