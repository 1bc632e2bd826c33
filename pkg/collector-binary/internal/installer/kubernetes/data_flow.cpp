#include "installer/kubernetes/data_flow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"
#include "text/go_quote.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

constexpr size_t kShownBytes = 200;
// Silent reads after which a pod's log is read for the failures the collector retries for
// minutes before it counts them.
constexpr int kSilentReadsBeforeLog = 2;

std::string Shown(std::string_view text) { return text::ShowSafely(text, kShownBytes); }

double Figure(const std::optional<double>& value) {
  return value && !std::isnan(*value) ? *value : 0;
}

bool Sent(const ExporterCounters& c) {
  return Figure(c.metricPointsSent) > 0 || Figure(c.logRecordsSent) > 0;
}

bool FailedSome(const ExporterCounters& c) {
  return Figure(c.metricPointsFailed) > 0 || Figure(c.logRecordsFailed) > 0;
}

// A counter as shown: whole numbers without a fraction, NaN and infinities as the page writes them.
std::string Number(const std::optional<double>& value) {
  if (!value) return "0";
  double v = *value;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%g", v);
  return text.data();
}

std::string Queue(const ExporterCounters& c) {
  if (!c.queueSize && !c.queueCapacity) return "-";
  return Number(c.queueSize) + "/" + (c.queueCapacity ? Number(c.queueCapacity) : "-");
}

// A running pod of the agent, as the listing gave it.
struct Listed {
  std::string name, node, app;
};

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    size_t tab = line.find('\t');
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// Only the fields the check needs, one pod a line, tab-separated: an empty field keeps its place.
// The phase is not among the fields of the diagnosis's pod read, so the check has its own; it is
// a listing like that one, with the same bound.
Result<std::vector<Listed>> ListRunningPods(CommandRunner& runner) {
  auto output = runner.RunListing(
      "kubectl", {"get", "pods", "-n", kAgentNamespace, "-l", kAgentPodSelector, "-o",
                  "jsonpath={range .items[*]}{.metadata.name}{\"\\t\"}{.spec.nodeName}{\"\\t\"}"
                  "{.metadata.labels.app}{\"\\t\"}{.status.phase}{\"\\t\"}"
                  "{.metadata.deletionTimestamp}{\"\\n\"}{end}"});
  if (!output) return std::unexpected(output.error());
  std::vector<Listed> pods;
  std::string_view rest = *output;
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    std::vector<std::string> f = SplitTabs(line);
    // A pod on its way out belongs to the revision being replaced.
    if (f.size() != 5 || f[3] != "Running" || !f[4].empty()) continue;
    pods.push_back({f[0], f[1], f[2]});
  }
  return pods;
}

PodDataFlow Started(const Listed& pod) {
  PodDataFlow flow;
  flow.name = pod.name;
  flow.node = pod.node;
  flow.container = pod.app;  // each agent's collector container is named after its app
  return flow;
}

// The cluster agent's pod, then up to most per-node pods on distinct nodes, spread evenly over
// the nodes in name order (node names often carry the zone or rack).
std::vector<PodDataFlow> Pick(const std::vector<Listed>& listed, size_t most, size_t& notRead) {
  std::vector<PodDataFlow> picked;
  for (const Listed& pod : listed)
    if (pod.app == kClusterAgentName) {
      picked.push_back(Started(pod));
      break;
    }
  std::map<std::string, const Listed*> byNode;
  for (const Listed& pod : listed)
    if (pod.app == kNodeAgentName) byNode.emplace(pod.node, &pod);
  std::vector<const Listed*> nodePods;
  for (const auto& [node, pod] : byNode) nodePods.push_back(pod);
  const size_t count = std::min(most, nodePods.size());
  for (size_t i = 0; i < count; ++i) {
    const Listed& pod = *nodePods[i * nodePods.size() / count];
    picked.push_back(Started(pod));
  }
  notRead = nodePods.size() - count;
  return picked;
}

// The known failures in the exporter's own lines only: the kubelet refusing a scrape says
// nothing about the gateway.
std::vector<LogMatch> ExporterFailures(std::string_view log) {
  std::string lines;
  while (!log.empty()) {
    size_t newline = log.find('\n');
    std::string_view line = log.substr(0, newline);
    log.remove_prefix(newline == std::string_view::npos ? log.size() : newline + 1);
    if (line.find("otlphttp") != std::string_view::npos) lines.append(line).append("\n");
  }
  return MatchLog(lines);
}

void ReadLog(CommandRunner& runner, PodDataFlow& pod) {
  pod.logRead = true;
  // A log that cannot be read leaves the counters' verdict; kubectl's message is on stderr.
  auto log = runner.RunCommand(
      "kubectl", {"logs", "-n", kAgentNamespace, "-c", pod.container, "--tail=50", "--", pod.name});
  if (log) pod.logMatches = ExporterFailures(*log);
}

// Why a metrics read failed: kubectl's own words ("Error from server (Forbidden): ...") and how
// it ended. A run stopped at a limit (its error named after kubectl) may have left half a page
// behind, so only the limit is said.
std::string ReadFailure(const CombinedRun& run) {
  const std::string& why = run.ended.error().message;
  std::string_view said = text::TrimSpace(run.output);
  if (said.empty() || why.starts_with("kubectl ")) return why;
  return std::string(said) + " (" + why + ")";
}

void ReadOnce(CommandRunner& runner, PodDataFlow& pod) {
  if (!IsPodName(pod.name)) {
    pod.verdict = DataVerdict::kUnread;
    pod.readError = "pod name " + text::GoQuote(pod.name) + " is not a valid object name";
    return;
  }
  CombinedRun page =
      runner.RunCommandCombined("kubectl", {"get", "--raw",
                                            std::string("/api/v1/namespaces/") + kAgentNamespace +
                                                "/pods/" + pod.name + ":8888/proxy/metrics"});
  Result<ExporterCounters> counters =
      page.ended ? ReadExporterCounters(page.output) : Fail(ReadFailure(page));
  if (!counters) {
    pod.verdict = DataVerdict::kUnread;
    pod.readError = counters.error().message;
    return;
  }
  pod.counters = *counters;
  pod.verdict = Judge(pod.counters, false);
  pod.silentReads = pod.verdict == DataVerdict::kSilent ? pod.silentReads + 1 : 0;
  if (!pod.logRead &&
      (pod.verdict == DataVerdict::kFailing || pod.silentReads >= kSilentReadsBeforeLog)) {
    ReadLog(runner, pod);
    pod.verdict = Judge(pod.counters, !pod.logMatches.empty());
  }
}

std::string Names(const std::vector<const PodDataFlow*>& pods) {
  std::string names;
  for (const PodDataFlow* pod : pods) names += (names.empty() ? "" : ", ") + pod->name;
  return names;
}

}  // namespace

bool DataFlow::Failing() const {
  return std::ranges::any_of(
      pods, [](const PodDataFlow& p) { return p.verdict == DataVerdict::kFailing; });
}

DataVerdict Judge(const ExporterCounters& counters, bool logShowsFailure) {
  if (Sent(counters)) return DataVerdict::kSending;
  if (FailedSome(counters) || logShowsFailure) return DataVerdict::kFailing;
  return DataVerdict::kSilent;
}

DataFlow CheckDataFlow(CommandRunner& runner, Sleeper& sleeper, Output& out,
                       const DataCheckLimits& limits) {
  DataFlow flow;
  flow.waitLimit = limits.limit;
  flow.kubectl = PrintedCommand("kubectl", runner.Printed());
  auto listed = ListRunningPods(runner);
  if (!listed) {
    flow.listError = "could not list the agent's pods: " + listed.error().message;
    return flow;
  }
  flow.pods = Pick(*listed, limits.nodePods, flow.nodePodsNotRead);
  for (std::chrono::seconds waited{0};; waited += limits.interval) {
    bool undecided = false;
    for (PodDataFlow& pod : flow.pods) {
      if (pod.verdict != DataVerdict::kSilent) continue;
      ReadOnce(runner, pod);
      undecided = undecided || pod.verdict == DataVerdict::kSilent;
    }
    if (!undecided || waited >= limits.limit) break;
    out.Out(".");
    sleeper.Sleep(limits.interval);
  }
  return flow;
}

std::string FormatDataTable(const DataFlow& flow) {
  std::vector<std::array<std::string, 5>> rows = {
      {"POD", "NODE", "METRIC POINTS SENT/FAILED", "LOG RECORDS SENT/FAILED", "QUEUE"}};
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict == DataVerdict::kUnread) continue;
    const ExporterCounters& c = pod.counters;
    rows.push_back({pod.name, pod.node.empty() ? "-" : Shown(pod.node),
                    Number(c.metricPointsSent) + "/" + Number(c.metricPointsFailed),
                    Number(c.logRecordsSent) + "/" + Number(c.logRecordsFailed), Queue(c)});
  }
  if (rows.size() == 1) return "";
  std::array<size_t, 5> widths{};
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string table;
  for (const auto& row : rows) {
    std::string line = "  " + row[0];
    for (size_t i = 1; i < row.size(); ++i)
      line += std::string(widths[i - 1] - row[i - 1].size() + 2, ' ') + row[i];
    table += line + "\n";
  }
  return table;
}

std::string FormatDataVerdict(const DataFlow& flow, bool afterDeploy) {
  std::string lines;
  std::string unreadable = flow.listError;
  std::vector<const PodDataFlow*> silent;
  size_t read = 0, sending = 0;
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict == DataVerdict::kUnread) {
      if (unreadable.empty()) unreadable = pod.readError;
      continue;
    }
    ++read;
    if (pod.verdict == DataVerdict::kSilent) silent.push_back(&pod);
    if (pod.verdict != DataVerdict::kSending) continue;
    ++sending;
    if (FailedSome(pod.counters))
      lines += "[WARN] " + pod.name + ": " + Number(pod.counters.metricPointsFailed) +
               " metric points and " + Number(pod.counters.logRecordsFailed) +
               " log records failed to send\n";
  }
  if (!afterDeploy && flow.nodePodsNotRead > 0)
    lines = "(" + std::to_string(flow.nodePodsNotRead) + " more per-node pods not read)\n" + lines;
  if (flow.listError.empty() && flow.pods.empty()) lines += "[WARN] No running agent pod to read\n";
  if (!unreadable.empty())
    lines += "[WARN] Could not read the agents' own metrics: " + Shown(unreadable) + "\n";
  if (!silent.empty())
    lines += std::string("[WARN] No data sent yet") +
             (flow.waitLimit.count() > 0 ? " after " + std::to_string(flow.waitLimit.count()) + "s"
                                         : "") +
             " by: " + Names(silent) + ": check again with --status\n";
  for (const PodDataFlow& pod : flow.pods) {
    if (pod.verdict != DataVerdict::kFailing) continue;
    for (const LogMatch& match : pod.logMatches)
      lines += "  - log of pod " + pod.name + ": \"" + match.line +
               "\": " + std::string(match.hint) + "\n";
    if (pod.logMatches.empty())
      lines += "  - pod " + pod.name + ": " + Number(pod.counters.metricPointsFailed) +
               " metric points and " + Number(pod.counters.logRecordsFailed) +
               " log records failed to send, none sent: " + flow.kubectl + " logs -n " +
               kAgentNamespace + " " + pod.name + " -c " + pod.container + " shows why\n";
  }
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
