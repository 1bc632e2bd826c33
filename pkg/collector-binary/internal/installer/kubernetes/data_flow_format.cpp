/*
 * Turns a finished DataFlow into the text a user sees: the table of counters, then the findings
 * and the closing line. Both formatters leave the flow unchanged and return a string, and both
 * keep pointers to its pods while they work, so its vectors must stay as they are during a call.
 * The table is built in two passes, since column widths are known only once every row exists. The
 * verdict text gathers pods alike under one key and names the first in full. CounterText writes
 * exact figures, and the table shortens them from a million up.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis_rules.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"
#include "text/go_duration.hpp"

namespace installer {
namespace {

// The width the table keeps within.
constexpr size_t kColumns = 80;
// Pods alike beyond the first that a finding names; the rest are counted.
constexpr size_t kNamesAlike = 5;

bool Some(const std::optional<double>& value) { return value && *value > 0; }

bool FailedSome(const ExporterCounters& c) {
  return Some(c.metricPointsFailed) || Some(c.logRecordsFailed);
}

// A counter in the table: exact below a million, else to two or three digits ("1.2M", "34M"),
// so that no cell pushes a line past 80 columns.
std::string Short(double value) {
  // Scaling works on the magnitude and the sign is put back at the end, so a fall is cut towards
  // zero like a rise: -1250000 gives "-1.2M".
  const double size = std::fabs(value);
  if (size < 1e6) return CounterText(value);
  const char* units = "MGTPE";
  double scaled = size / 1e6;
  size_t unit = 0;
  // 2500000000 starts as 2500 M and becomes 2.5 G after one step. The bound on unit keeps the
  // index within the five letters; a still larger value just shows more digits.
  while (scaled >= 1000 && unit + 1 < 5) {
    scaled /= 1000;
    ++unit;
  }
  // Digits are cut, not rounded: 999999999 shows as "999M" where rounding would give "1000M", and
  // 9990000 as "9.9M", not "10.0M".
  const bool decimal = scaled < 10;
  const double shown = decimal ? std::floor(scaled * 10) / 10 : std::floor(scaled);
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), decimal ? "%s%.1f%c" : "%s%.0f%c", value < 0 ? "-" : "",
                shown, units[unit]);
  return text.data();
}

std::string Short(const std::optional<double>& value) { return Short(value.value_or(0)); }

std::string Pair(const std::optional<double>& a, const std::optional<double>& b) {
  return Short(a) + "/" + Short(b);
}

// A negative change brings its own minus from Short; no change reads "+0".
std::string Signed(double change) { return (change < 0 ? "" : "+") + Short(change); }

std::string ChangePair(const std::optional<double>& before, const std::optional<double>& after,
                       const std::optional<double>& before2, const std::optional<double>& after2) {
  return Signed(Change(before, after)) + "/" + Signed(Change(before2, after2));
}

std::string Queue(const ExporterCounters& c) {
  // A dash stands for a figure that was not read: "-" when both are absent, "5/-" when only the
  // size is known.
  if (!c.queueSize && !c.queueCapacity) return "-";
  return Short(c.queueSize) + "/" + (c.queueCapacity ? Short(c.queueCapacity) : "-");
}

using Row = std::array<std::string, 4>;

// Padding goes before a cell, so no line ends in spaces. Each width must be at least the size of
// its cell, or the unsigned subtraction wraps; FormatDataTable measures every row it prints, the
// header included.
std::string Line(const Row& row, const std::array<size_t, 4>& widths) {
  std::string line = "    " + row[0];
  for (size_t i = 1; i < row.size(); ++i)
    if (!row[i].empty()) line += std::string(widths[i - 1] - row[i - 1].size() + 2, ' ') + row[i];
  return line + "\n";
}

// "pod NAME: " and what follows, for the first of pods alike, then how many more and who.
std::string Alike(const std::vector<const PodDataFlow*>& pods, const std::string& first) {
  // first is already a whole line about pods[0], newline included, so the names below start at
  // index 1. With eight pods alike, seven are counted, five named, and ", ..." ends the list.
  std::string lines = first;
  if (pods.size() < 2) return lines;
  lines += "    (and " + Plural(static_cast<long long>(pods.size() - 1), "more pod", "more pods") +
           " alike: ";
  for (size_t i = 1; i < pods.size() && i <= kNamesAlike; ++i)
    lines += (i > 1 ? ", " : "") + pods[i]->name;
  if (pods.size() - 1 > kNamesAlike) lines += ", ...";
  return lines + ")\n";
}

}  // namespace

std::string CounterText(const std::optional<double>& value) {
  if (!value) return "0";
  double v = *value;
  // The bound is tested before the cast, as converting a double out of range is undefined;
  // infinity fails it and NaN fails the equality. What is left goes through %g: 0.5 stays "0.5",
  // 2e15 becomes "2e+15".
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%g", v);
  return text.data();
}

std::string WindowShown(std::chrono::milliseconds window) {
  // Rounding to seconds would show 400 ms as zero, so short windows stay exact; 30012 ms reads as
  // 30 seconds.
  if (window < std::chrono::seconds(1)) return text::GoDuration(window);
  return text::GoDuration(std::chrono::round<std::chrono::seconds>(window));
}

std::string SignalShown(Signal signal, bool nodeAgent) {
  if (signal == Signal::kLogs) return nodeAgent ? "pod logs" : "events";
  return nodeAgent ? "kubelet metrics" : "cluster metrics";
}

// MissingCause begins its kinds with this word, as in "metrics failed", so a change here also
// changes those kinds.
std::string SignalKey(Signal signal) { return signal == Signal::kLogs ? "logs" : "metrics"; }

std::string FormatDataTable(const DataFlow& flow) {
  std::vector<std::pair<const PodDataFlow*, std::vector<Row>>> pods;
  std::vector<Row> all = {
      {"POINTS SENT/FAILED", "RECORDS SENT/FAILED", "KUBELET SCRAPED/ERRORED", "QUEUE"}};
  // The length of "POD": the header subtracts 3 from this width, which therefore must not start
  // lower.
  size_t nameWidth = 3;
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict == DataVerdict::kUnread) continue;
    const ExporterCounters& c = pod.counters;
    std::vector<Row> rows = {
        {Pair(c.metricPointsSent, c.metricPointsFailed), Pair(c.logRecordsSent, c.logRecordsFailed),
         pod.nodeAgent ? Pair(c.kubeletScraped, c.kubeletErrored) : "-", Queue(c)}};
    // The second row shares the columns of the totals, but its last cell tells how far apart this
    // pod's two reads were instead of a queue change.
    if (pod.before) {
      const ExporterCounters& b = *pod.before;
      rows.push_back(
          {ChangePair(b.metricPointsSent, c.metricPointsSent, b.metricPointsFailed,
                      c.metricPointsFailed),
           ChangePair(b.logRecordsSent, c.logRecordsSent, b.logRecordsFailed, c.logRecordsFailed),
           pod.nodeAgent
               ? ChangePair(b.kubeletScraped, c.kubeletScraped, b.kubeletErrored, c.kubeletErrored)
               : "-",
           "in " + WindowShown(pod.window)});
    }
    all.insert(all.end(), rows.begin(), rows.end());
    nameWidth = std::max(nameWidth, pod.name.size());
    // rows is moved from here, so it has to be copied into all first.
    pods.emplace_back(&pod, std::move(rows));
  }
  if (pods.empty()) return "";
  std::array<size_t, 4> widths{};
  for (const Row& row : all)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string table =
      "  POD" + std::string(nameWidth - 3 + 2, ' ') + "NODE\n" + Line(all[0], widths);
  for (const auto& [pod, rows] : pods) {
    const std::string node = pod->node.empty() ? "-" : Shown(pod->node);
    std::string line = "  " + pod->name + std::string(nameWidth - pod->name.size() + 2, ' ') + node;
    // A long node name goes below its pod rather than past the screen's edge.
    if (line.size() > kColumns) line = "  " + pod->name + "\n    on " + node;
    table += line + "\n";
    for (const Row& row : rows) table += Line(row, widths);
  }
  return table;
}

std::string FormatDataVerdict(const DataFlow& flow, bool afterDeploy) {
  std::string lines;
  if (!afterDeploy && flow.window.count() == 0)
    lines += "(--window 0s: the totals since each agent started, read once)\n";
  // One warning covers all read failures: the listing error if there is one, else the reason of
  // the first unread pod.
  std::string unreadable = flow.listError;
  size_t read = 0, sending = 0;
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict == DataVerdict::kUnread) {
      if (unreadable.empty()) unreadable = pod.readError;
      continue;
    }
    ++read;
    if (pod.verdict != DataVerdict::kSending && pod.verdict != DataVerdict::kQuiet) continue;
    if (pod.verdict == DataVerdict::kSending) ++sending;
    // These counters are totals since the agent started. For a pod read twice they could blame the
    // window for older failures, so it is left out here.
    if (!pod.before && FailedSome(pod.counters))
      lines += "[WARN] " + pod.name + ": " + CounterText(pod.counters.metricPointsFailed) +
               " metric points and " + CounterText(pod.counters.logRecordsFailed) +
               " log records failed to send\n";
    for (const Cause& retried : pod.retried)
      lines += "[WARN] log of pod " + pod.name + ": \"" + retried.line + "\": " + retried.hint +
               " (retried, and sent since)\n";
  }
  // Put in front of what was gathered so far, not appended; after a deploy the closing line gives
  // this count instead.
  if (!afterDeploy && flow.nodePodsNotRead > 0)
    lines = "(" + std::to_string(flow.nodePodsNotRead) + " more per-node pods not read)\n" + lines;
  if (flow.listError.empty() && flow.pods.empty()) lines += "[WARN] No running agent pod to read\n";
  if (!unreadable.empty())
    lines += "[WARN] Could not read the agents' own metrics: " + Shown(unreadable) + "\n";
  // Findings that are no verdict by themselves, pods alike as one.
  std::vector<std::pair<std::string, std::vector<const PodDataFlow*>>> notes;
  // Runs parallel to notes: entry i is the note that opened group i, and its text speaks for the
  // whole group. Both must grow together.
  std::vector<const DataNote*> firstNote;
  for (const PodDataFlow& pod : flow.pods)
    for (const DataNote& note : pod.notes) {
      auto at = std::ranges::find_if(notes, [&](const auto& n) { return n.first == note.kind; });
      if (at == notes.end()) {
        notes.push_back({note.kind, {}});
        firstNote.push_back(&note);
        at = notes.end() - 1;
      }
      at->second.push_back(&pod);
    }
  for (size_t i = 0; i < notes.size(); ++i)
    lines += Alike(notes[i].second, "[WARN] pod " + notes[i].second.front()->name + ": " +
                                        firstNote[i]->text + "\n");
  // Each signal not sent, pods alike in signal and cause as one.
  struct Failing {
    std::string key;
    const PodDataFlow* first;
    const MissingSignal* missing;
    std::vector<const PodDataFlow*> pods;
  };
  std::vector<Failing> failing;
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict != DataVerdict::kFailing) continue;
    for (const MissingSignal& missing : pod.missing) {
      // The kind is preferred because causes can differ in detail: two per-node pods with 12 and
      // 40 failed points share "metrics failed" and make one finding, worded with the first pod's
      // count. The shown signal in the key keeps cluster and per-node agents apart.
      const std::string key = SignalShown(missing.signal, pod.nodeAgent) + "\n" +
                              (missing.kind.empty() ? missing.cause : missing.kind);
      auto at = std::ranges::find_if(failing, [&](const Failing& f) { return f.key == key; });
      if (at == failing.end()) {
        failing.push_back({key, &pod, &missing, {}});
        at = failing.end() - 1;
      }
      at->pods.push_back(&pod);
    }
  }
  for (const Failing& f : failing)
    lines += Alike(
        f.pods,
        "  - pod " + f.first->name + ": " + SignalShown(f.missing->signal, f.first->nodeAgent) +
            " not sent: " + (f.missing->logLine.empty() ? "" : "\"" + f.missing->logLine + "\": ") +
            f.missing->cause + "\n");
  // Said only when every pod read is sending: one quiet pod among three drops the line. Unread
  // pods are not in either count, so three sending and one unread still give "3 of 3".
  if (read > 0 && sending == read) {
    lines += "Data reaches the gateway: " + std::to_string(sending) + " of " +
             std::to_string(read) + " agents read are sending";
    if (flow.window.count() > 0) lines += " (in the last " + text::GoDuration(flow.window) + ")";
    if (afterDeploy && flow.nodePodsNotRead > 0)
      lines += " (" + std::to_string(flow.nodePodsNotRead) + " more not read)";
    lines += "\n";
  }
  return lines;
}

}  // namespace installer
