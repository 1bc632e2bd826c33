/*
 * Turns the result of a data check into text: an aligned table of counters, then warnings, causes
 * and a closing line. Neither formatter reads anything from the cluster; both work from the
 * verdicts and counters already in the DataFlow. Pods that could not be read are left out of the
 * table and of the closing count, and one shared warning speaks for them.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"

namespace installer {
namespace {

bool Some(const std::optional<double>& value) { return value && *value > 0; }

bool FailedSome(const ExporterCounters& c) {
  return Some(c.metricPointsFailed) || Some(c.logRecordsFailed);
}

std::string Queue(const ExporterCounters& c) {
  // A dash means that neither figure was on the page; a size of 5 without a capacity gives "5/-",
  // and a capacity of 1000 alone "0/1000".
  if (!c.queueSize && !c.queueCapacity) return "-";
  return CounterText(c.queueSize) + "/" + (c.queueCapacity ? CounterText(c.queueCapacity) : "-");
}

}  // namespace

std::string CounterText(const std::optional<double>& value) {
  if (!value) return "0";
  double v = *value;
  // The 1e15 bound keeps the cast within the range of long long; larger values, infinities and NaN
  // fall through to %g, as does 2.5.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%g", v);
  return text.data();
}

std::string SignalShown(Signal signal, bool nodeAgent) {
  if (signal == Signal::kLogs) return nodeAgent ? "pod logs" : "events";
  return nodeAgent ? "kubelet metrics" : "cluster metrics";
}

std::string SignalKey(Signal signal) { return signal == Signal::kLogs ? "logs" : "metrics"; }

std::string FormatDataTable(const DataFlow& flow) {
  std::vector<std::array<std::string, 6>> rows = {{"POD", "NODE", "METRIC POINTS SENT/FAILED",
                                                   "LOG RECORDS SENT/FAILED",
                                                   "KUBELET METRICS SCRAPED/ERRORED", "QUEUE"}};
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict == DataVerdict::kUnread) continue;
    const ExporterCounters& c = pod.counters;
    rows.push_back(
        {pod.name, pod.node.empty() ? "-" : Shown(pod.node),
         CounterText(c.metricPointsSent) + "/" + CounterText(c.metricPointsFailed),
         CounterText(c.logRecordsSent) + "/" + CounterText(c.logRecordsFailed),
         pod.nodeAgent ? CounterText(c.kubeletScraped) + "/" + CounterText(c.kubeletErrored) : "-",
         Queue(c)});
  }
  // Only the heading is there, so nothing is printed when no pod was read.
  if (rows.size() == 1) return "";
  std::array<size_t, 6> widths{};
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string table;
  for (const auto& row : rows) {
    std::string line = "  " + row[0];
    // Padding goes in before each column and not after it, so no line is padded at its end: with a
    // widest name of 19 bytes, POD is followed by 19 - 3 + 2 = 18 spaces.
    for (size_t i = 1; i < row.size(); ++i)
      line += std::string(widths[i - 1] - row[i - 1].size() + 2, ' ') + row[i];
    table += line + "\n";
  }
  return table;
}

std::string FormatDataVerdict(const DataFlow& flow, bool afterDeploy) {
  std::string lines;
  std::string unreadable = flow.listError;
  size_t read = 0, sending = 0;
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict == DataVerdict::kUnread) {
      // The first error stands for all unread pods, and a listing error takes precedence over it.
      if (unreadable.empty()) unreadable = pod.readError;
      continue;
    }
    ++read;
    if (pod.verdict != DataVerdict::kSending) continue;
    ++sending;
    // Sending says only that something got through, so 500 points sent and 20 failed still earn a
    // warning here.
    if (FailedSome(pod.counters))
      lines += "[WARN] " + pod.name + ": " + CounterText(pod.counters.metricPointsFailed) +
               " metric points and " + CounterText(pod.counters.logRecordsFailed) +
               " log records failed to send\n";
    for (const Cause& retried : pod.retried)
      lines += "[WARN] log of pod " + pod.name + ": \"" + retried.line + "\": " + retried.hint +
               " (retried, and sent since)\n";
  }
  if (!afterDeploy && flow.nodePodsNotRead > 0)
    lines = "(" + std::to_string(flow.nodePodsNotRead) + " more per-node pods not read)\n" + lines;
  if (flow.listError.empty() && flow.pods.empty()) lines += "[WARN] No running agent pod to read\n";
  if (!unreadable.empty())
    lines += "[WARN] Could not read the agents' own metrics: " + Shown(unreadable) + "\n";
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict != DataVerdict::kFailing) continue;
    for (const MissingSignal& missing : pod.missing)
      lines += "  - pod " + pod.name + ": " + SignalShown(missing.signal, pod.nodeAgent) +
               " not sent: " + (missing.logLine.empty() ? "" : "\"" + missing.logLine + "\": ") +
               missing.cause + "\n";
  }
  // A single failing pod withholds this line, while an unread one does not: with one pod unread
  // and two sending it says 2 of 2.
  if (read > 0 && sending == read) {
    lines += "Data reaches the gateway: " + std::to_string(sending) + " of " +
             std::to_string(read) + " agents read are sending";
    if (afterDeploy && flow.nodePodsNotRead > 0)
      lines += " (" + std::to_string(flow.nodePodsNotRead) + " more not read)";
    lines += "\n";
  }
  return lines;
}

}  // namespace installer
