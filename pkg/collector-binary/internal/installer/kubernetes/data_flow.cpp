#include "installer/kubernetes/data_flow.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"
#include "text/go_duration.hpp"
#include "text/go_quote.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Reads in a row that miss a signal, after which a pod's log is read for a failure the
// collector does not retry.
constexpr int kSilentReadsBeforeLog = 2;

// A running and ready pod of the agent, as the listing gave it.
struct Listed {
  std::string name, node, app;
};

// Whether a pod's data path can be read: a pod on its way out belongs to the revision being
// replaced; one that is not ready (a crash loop between its starts) says nothing about it.
bool ServesData(std::string_view phase, bool deleting, bool ready) {
  return phase == "Running" && !deleting && ready;
}

// Without a recent reading of the agent's pods the check lists its own, only the fields it needs,
// one pod a line, tab-separated: an empty field keeps its place. Names, phases and condition
// states never hold a tab or a newline. It is a listing like the pod reading, with the same bound.
Result<std::vector<Listed>> ListRunningPods(CommandRunner& runner) {
  auto output = runner.RunListing(
      "kubectl", {"get", "pods", "-n", kAgentNamespace, "-l", kAgentPodSelector, "-o",
                  "jsonpath={range .items[*]}{.metadata.name}{\"\\t\"}{.spec.nodeName}{\"\\t\"}"
                  "{.metadata.labels.app}{\"\\t\"}{.status.phase}{\"\\t\"}"
                  "{.metadata.deletionTimestamp}{\"\\t\"}"
                  "{.status.conditions[?(@.type==\"Ready\")].status}{\"\\n\"}{end}"});
  if (!output) return std::unexpected(output.error());
  std::vector<Listed> pods;
  std::string_view rest = *output;
  while (!rest.empty()) {
    std::vector<std::string_view> f = SplitTabs(TakeLine(rest));
    if (f.size() != 6 || !ServesData(f[3], !f[4].empty(), f[5] == "True")) continue;
    pods.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2])});
  }
  return pods;
}

// The same pods from a reading of the agent's pods.
std::vector<Listed> RunningPods(const Listing<AgentPod>& read) {
  std::vector<Listed> pods;
  for (const AgentPod& pod : read.items)
    if (ServesData(pod.phase, pod.deleting, pod.ready))
      pods.push_back({pod.name, pod.node, pod.app});
  return pods;
}

PodDataFlow Started(const Listed& pod) {
  PodDataFlow flow;
  flow.name = pod.name;
  flow.node = pod.node;
  flow.container = pod.app;  // each agent's collector container is named after its app
  flow.nodeAgent = pod.app == kNodeAgentName;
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

using Clock = std::chrono::steady_clock;

// How long a check may still read, on the sleeper's clock; limit 0 reads once, unbounded.
struct Deadline {
  Sleeper& sleeper;
  Clock::time_point start;
  std::chrono::seconds limit;
  bool Passed() const { return limit.count() > 0 && sleeper.Now() - start > limit; }
  // kubectl's own time limit for a read that starts now: the time left, at least a second, as
  // kubectl reads a duration; nothing for an unbounded check.
  std::vector<std::string> Cut(std::vector<std::string> args) const {
    if (limit.count() == 0) return args;
    auto left = std::chrono::ceil<std::chrono::seconds>(limit - (sleeper.Now() - start));
    left = std::max(left, std::chrono::seconds(1));
    args.insert(args.begin(), "--request-timeout=" + text::GoDuration(left));
    return args;
  }
};

bool Sent(const std::optional<double>& figure) { return figure && *figure > 0; }

void ReadLog(CommandRunner& runner, const Deadline& deadline, PodDataFlow& pod,
             std::optional<AgentLog>& read) {
  ++pod.logReads;
  // A log that cannot be read leaves the counters' verdict; kubectl's message is on stderr.
  auto log =
      runner.RunCommand("kubectl", deadline.Cut({"logs", "-n", kAgentNamespace, "-c", pod.container,
                                                 "--tail=50", "--", pod.name}));
  if (log) read = ReadAgentLog(runner.Redacted(*log), pod.node);
}

// Why a metrics read failed: kubectl's own words ("Error from server (Forbidden): ...") and how
// it ended. A run stopped at a limit (its error named after kubectl) may have left half a page
// behind, so only the limit is said.
std::string ReadFailure(const CombinedRun& run, const CommandRunner& runner) {
  const std::string& why = run.ended.error().message;
  const std::string redacted = runner.Redacted(run.output);
  std::string_view said = text::TrimSpace(redacted);
  if (said.empty() || why.starts_with("kubectl ")) return why;
  return std::string(said) + " (" + why + ")";
}

void ReadOnce(CommandRunner& runner, const Deadline& deadline, PodDataFlow& pod,
              std::optional<AgentLog>& log, std::string_view kubectl) {
  if (!IsPodName(pod.name)) {
    pod.verdict = DataVerdict::kUnread;
    pod.readError = "pod name " + text::GoQuote(pod.name) + " is not a valid object name";
    return;
  }
  CombinedRun page = runner.RunCommandCombined(
      "kubectl", deadline.Cut({"get", "--raw",
                               std::string("/api/v1/namespaces/") + kAgentNamespace + "/pods/" +
                                   pod.name + ":8888/proxy/metrics"}));
  Result<ExporterCounters> counters =
      page.ended ? ReadExporterCounters(page.output) : Fail(ReadFailure(page, runner));
  if (!counters) {
    pod.verdict = DataVerdict::kUnread;
    pod.readError = counters.error().message;
    return;
  }
  const bool failuresRose =
      counters->metricPointsFailed.value_or(0) > pod.counters.metricPointsFailed.value_or(0) ||
      counters->logRecordsFailed.value_or(0) > pod.counters.logRecordsFailed.value_or(0);
  pod.counters = *counters;
  Judge(pod, log ? &*log : nullptr, false, kubectl);
  pod.silentReads = pod.verdict == DataVerdict::kSilent ? pod.silentReads + 1 : 0;
  if (pod.verdict == DataVerdict::kSilent && pod.logReads == 0 && !deadline.Passed() &&
      (failuresRose || pod.silentReads >= kSilentReadsBeforeLog)) {
    ReadLog(runner, deadline, pod, log);
    Judge(pod, log ? &*log : nullptr, false, kubectl);
  }
}

std::optional<Cause> First(const std::optional<Cause>& a, const std::optional<Cause>& b) {
  return a ? a : b;
}

// Why a signal is missing: what the log shows for it, else what the counters say.
MissingSignal Missing(const PodDataFlow& pod, const AgentLog* log, Signal signal,
                      std::string_view kubectl) {
  const ExporterCounters& c = pod.counters;
  std::optional<Cause> cause;
  if (log && signal == Signal::kMetrics) {
    // A kubelet that was scraped is not why nothing was sent.
    if (pod.nodeAgent && !Sent(c.kubeletScraped)) cause = log->kubeletScrape;
    cause = First(cause, First(log->metricsDropped, log->metricsRetried));
  } else if (log) {
    if (pod.nodeAgent) cause = log->fileRead;
    cause = First(cause, First(log->logsDropped, log->logsRetried));
  }
  if (cause) return {signal, cause->hint, cause->line};
  const std::optional<double>& failed =
      signal == Signal::kMetrics ? c.metricPointsFailed : c.logRecordsFailed;
  if (Sent(failed))
    return {signal,
            CounterText(failed) + (signal == Signal::kMetrics ? " metric points" : " log records") +
                " failed to send, none sent: " + std::string(kubectl) + " logs -n " +
                kAgentNamespace + " " + pod.name + " -c " + pod.container + " shows why",
            ""};
  return {signal, "nothing sent yet", ""};
}

}  // namespace

void Judge(PodDataFlow& pod, const AgentLog* log, bool atEnd, std::string_view kubectl) {
  const ExporterCounters& c = pod.counters;
  std::vector<Signal> unsent;
  if (!Sent(c.metricPointsSent)) unsent.push_back(Signal::kMetrics);
  if (pod.nodeAgent && !Sent(c.logRecordsSent)) unsent.push_back(Signal::kLogs);
  pod.missing.clear();
  pod.retried.clear();
  if (log)
    for (const auto* retried : {&log->metricsRetried, &log->logsRetried})
      if (*retried && (pod.retried.empty() || !(pod.retried.front() == **retried)))
        pod.retried.push_back(**retried);
  if (unsent.empty()) {
    pod.verdict = DataVerdict::kSending;
    return;
  }
  auto givenUp = [&](Signal s) {
    return log && (s == Signal::kMetrics ? log->metricsDropped : log->logsDropped);
  };
  if (!atEnd && std::none_of(unsent.begin(), unsent.end(), givenUp)) {
    pod.verdict = DataVerdict::kSilent;
    return;
  }
  pod.verdict = DataVerdict::kFailing;
  for (Signal s : unsent) pod.missing.push_back(Missing(pod, log, s, kubectl));
}

DataFlow CheckDataFlow(CommandRunner& runner, Sleeper& sleeper, Output& out,
                       const DataCheckLimits& limits, const PodReading* recent) {
  DataFlow flow;
  flow.waitLimit = limits.limit;
  const Deadline deadline{sleeper, sleeper.Now(), limits.limit};
  flow.kubectl = PrintedCommand("kubectl", runner.Printed());
  const Listing<AgentPod>* read = recent ? recent->PodsReadWithin(kRecentPods) : nullptr;
  Result<std::vector<Listed>> listed =
      read ? Result<std::vector<Listed>>(RunningPods(*read)) : ListRunningPods(runner);
  if (!listed) {
    flow.listError = "could not list the agent's pods: " + listed.error().message;
    return flow;
  }
  flow.pods = Pick(*listed, limits.nodePods, flow.nodePodsNotRead);
  std::vector<std::optional<AgentLog>> logs(flow.pods.size());
  for (;;) {
    bool undecided = false;
    for (size_t i = 0; i < flow.pods.size(); ++i) {
      PodDataFlow& pod = flow.pods[i];
      if (pod.verdict != DataVerdict::kSilent) continue;
      // A pod never read by the end says nothing; one read before keeps what it showed.
      if (deadline.Passed()) {
        if (pod.silentReads == 0) {
          pod.verdict = DataVerdict::kUnread;
          pod.readError = "not read within " + text::GoDuration(limits.limit);
        }
        continue;
      }
      ReadOnce(runner, deadline, pod, logs[i], flow.kubectl);
      undecided = undecided || pod.verdict == DataVerdict::kSilent;
    }
    if (!undecided || limits.limit.count() == 0 || deadline.Passed() ||
        sleeper.Now() - deadline.start + limits.interval > limits.limit)
      break;
    out.Out(".");
    sleeper.Sleep(limits.interval);
  }
  // What is still missing now is missing for this check: its log, read afresh while the limit
  // allows, says why.
  for (size_t i = 0; i < flow.pods.size(); ++i) {
    PodDataFlow& pod = flow.pods[i];
    if (pod.verdict != DataVerdict::kSilent) continue;
    if (!deadline.Passed()) ReadLog(runner, deadline, pod, logs[i]);
    Judge(pod, logs[i] ? &*logs[i] : nullptr, true, flow.kubectl);
  }
  return flow;
}

bool DataFlow::Failing() const {
  return std::ranges::any_of(
      pods, [](const PodDataFlow& p) { return p.verdict == DataVerdict::kFailing; });
}

}  // namespace installer
