#include "installer/kubernetes/data_flow.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/data_reads.hpp"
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

// Whether a pod's data path can be read: a pod on its way out belongs to the revision being
// replaced; one that is not ready (a crash loop between its starts) says nothing about it.
bool ServesData(std::string_view phase, bool deleting, bool ready) {
  return phase == "Running" && !deleting && ready;
}

// Without a recent reading of the agent's pods the check lists its own, only the fields it needs,
// one pod a line, tab-separated: an empty field keeps its place. Names, phases and condition
// states never hold a tab or a newline. It is a listing like the pod reading, with the same bound.
Result<std::vector<ListedPod>> ListRunningPods(CommandRunner& runner) {
  auto output = runner.RunListing(
      "kubectl", {"get", "pods", "-n", kAgentNamespace, "-l", kAgentPodSelector, "-o",
                  "jsonpath={range .items[*]}{.metadata.name}{\"\\t\"}{.spec.nodeName}{\"\\t\"}"
                  "{.metadata.labels.app}{\"\\t\"}{.status.phase}{\"\\t\"}"
                  "{.metadata.deletionTimestamp}{\"\\t\"}"
                  "{.status.conditions[?(@.type==\"Ready\")].status}{\"\\n\"}{end}"});
  if (!output) return std::unexpected(output.error());
  std::vector<ListedPod> pods;
  std::string_view rest = *output;
  while (!rest.empty()) {
    std::vector<std::string_view> f = SplitTabs(TakeLine(rest));
    if (f.size() != 6 || !ServesData(f[3], !f[4].empty(), f[5] == "True")) continue;
    pods.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2])});
  }
  return pods;
}

PodDataFlow Started(const ListedPod& pod) {
  PodDataFlow flow;
  flow.name = pod.name;
  flow.node = pod.node;
  flow.container = pod.app;  // each agent's collector container is named after its app
  flow.nodeAgent = pod.app == kNodeAgentName;
  return flow;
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
  std::vector<std::string> Cut() const {
    if (limit.count() == 0) return {};
    auto left = std::chrono::ceil<std::chrono::seconds>(limit - (sleeper.Now() - start));
    left = std::max(left, std::chrono::seconds(1));
    return {"--request-timeout=" + text::GoDuration(left)};
  }
};

bool Sent(const std::optional<double>& figure) { return figure && *figure > 0; }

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

// Reads the pod's log afresh and notes the definite causes it shows; whether one of them was
// seen at the read before as well, which makes the pod failing.
bool CauseStays(CommandRunner& runner, const Deadline& deadline, PodDataFlow& pod,
                std::optional<AgentLog>& log) {
  std::vector<std::string> before = std::move(pod.causesSeen);
  pod.causesSeen.clear();
  log = ReadPodLog(runner, pod, deadline.Cut());
  if (!log) return false;
  pod.causesSeen = DefiniteKinds(pod, *log, Sent(pod.counters.metricPointsSent),
                                 Sent(pod.counters.logRecordsSent));
  return std::ranges::any_of(pod.causesSeen, [&](const std::string& kind) {
    return std::ranges::find(before, kind) != before.end();
  });
}

void ReadOnce(CommandRunner& runner, const Deadline& deadline, PodDataFlow& pod,
              std::optional<AgentLog>& log, std::string_view kubectl) {
  std::optional<ExporterCounters> counters = ReadPodCounters(runner, pod, deadline.Cut());
  if (!counters) return;
  const ExporterCounters& was = pod.counters;
  const bool failuresRose =
      counters->metricPointsFailed.value_or(0) > was.metricPointsFailed.value_or(0) ||
      counters->logRecordsFailed.value_or(0) > was.logRecordsFailed.value_or(0) ||
      counters->kubeletErrored.value_or(0) > was.kubeletErrored.value_or(0);
  pod.counters = *counters;
  Judge(pod, log ? &*log : nullptr, false, kubectl);
  pod.silentReads = pod.verdict == DataVerdict::kSilent ? pod.silentReads + 1 : 0;
  if (pod.verdict != DataVerdict::kSilent || deadline.Passed()) return;
  // A log is worth reading once failures show or the data is late; again while it shows a
  // cause that may stay.
  if (failuresRose || !pod.causesSeen.empty() ||
      (pod.logReads == 0 && pod.silentReads >= kSilentReadsBeforeLog)) {
    const bool stays = CauseStays(runner, deadline, pod, log);
    Judge(pod, log ? &*log : nullptr, stays, kubectl);
  }
}

}  // namespace

std::vector<ListedPod> RunningPods(const Listing<AgentPod>& read) {
  std::vector<ListedPod> pods;
  for (const AgentPod& pod : read.items)
    if (ServesData(pod.phase, pod.deleting, pod.ready))
      pods.push_back({pod.name, pod.node, pod.app});
  return pods;
}

// The nodes are spread evenly in name order (node names often carry the zone or rack).
std::vector<PodDataFlow> Pick(const std::vector<ListedPod>& listed, size_t most, size_t& notRead) {
  std::vector<PodDataFlow> picked;
  for (const ListedPod& pod : listed)
    if (pod.app == kClusterAgentName) {
      picked.push_back(Started(pod));
      break;
    }
  std::map<std::string, const ListedPod*> byNode;
  for (const ListedPod& pod : listed)
    if (pod.app == kNodeAgentName) byNode.emplace(pod.node, &pod);
  std::vector<const ListedPod*> nodePods;
  for (const auto& [node, pod] : byNode) nodePods.push_back(pod);
  const size_t count = std::min(most, nodePods.size());
  for (size_t i = 0; i < count; ++i) {
    const ListedPod& pod = *nodePods[i * nodePods.size() / count];
    picked.push_back(Started(pod));
  }
  notRead = nodePods.size() - count;
  return picked;
}

std::optional<ExporterCounters> ReadPodCounters(CommandRunner& runner, PodDataFlow& pod,
                                                std::vector<std::string> before) {
  if (!IsPodName(pod.name)) {
    pod.verdict = DataVerdict::kUnread;
    pod.readError = "pod name " + text::GoQuote(pod.name) + " is not a valid object name";
    return std::nullopt;
  }
  before.insert(before.end(), {"get", "--raw",
                               std::string("/api/v1/namespaces/") + kAgentNamespace + "/pods/" +
                                   pod.name + ":8888/proxy/metrics"});
  CombinedRun page = runner.RunCommandCombined("kubectl", before);
  Result<ExporterCounters> counters =
      page.ended ? ReadExporterCounters(page.output) : Fail(ReadFailure(page, runner));
  if (!counters) {
    pod.verdict = DataVerdict::kUnread;
    pod.readError = counters.error().message;
    return std::nullopt;
  }
  return *counters;
}

std::optional<AgentLog> ReadPodLog(CommandRunner& runner, PodDataFlow& pod,
                                   std::vector<std::string> before, std::string_view since) {
  ++pod.logReads;
  before.insert(before.end(), {"logs", "-n", kAgentNamespace, "-c", pod.container});
  if (!since.empty()) before.push_back("--since=" + std::string(since));
  before.insert(before.end(), {"--tail=50", "--", pod.name});
  auto log = runner.RunCommand("kubectl", before);
  if (!log) return std::nullopt;
  return ReadAgentLog(runner.Redacted(*log), pod.node);
}

std::vector<std::string> DefiniteKinds(const PodDataFlow& pod, const AgentLog& log,
                                       bool metricsSent, bool logsSent) {
  std::vector<std::string> kinds;
  if (!metricsSent)
    if (auto cause = DefiniteCause(log, true, pod.nodeAgent,
                                   pod.nodeAgent && !Sent(pod.counters.kubeletScraped)))
      kinds.push_back("metrics " + cause->kind);
  if (pod.nodeAgent && !logsSent)
    if (auto cause = DefiniteCause(log, false, true, false)) kinds.push_back("logs " + cause->kind);
  return kinds;
}

std::optional<Cause> First(const std::optional<Cause>& a, const std::optional<Cause>& b) {
  return a ? a : b;
}

MissingSignal MissingCause(const PodDataFlow& pod, const AgentLog* log, Signal signal,
                           const std::optional<double>& failed, std::string_view kubectl,
                           std::string_view within) {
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
  const std::string key = SignalKey(signal) + " ";
  if (cause) return {signal, cause->hint, cause->line, key + cause->kind};
  if (Sent(failed))
    return {signal,
            CounterText(failed) + (signal == Signal::kMetrics ? " metric points" : " log records") +
                " failed to send" + std::string(within) + ", none sent: " + std::string(kubectl) +
                " logs -n " + kAgentNamespace + " " + pod.name + " -c " + pod.container +
                " shows why",
            "", key + "failed"};
  return {signal, "nothing sent yet", "", key + "quiet"};
}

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
  for (Signal s : unsent)
    pod.missing.push_back(
        MissingCause(pod, log, s, s == Signal::kMetrics ? c.metricPointsFailed : c.logRecordsFailed,
                     kubectl, ""));
}

DataFlow CheckDataFlow(CommandRunner& runner, Sleeper& sleeper, Output& out,
                       const DataCheckLimits& limits, const PodReading* recent) {
  DataFlow flow;
  flow.waitLimit = limits.limit;
  flow.window = limits.window;
  const Deadline deadline{sleeper, sleeper.Now(), limits.limit};
  flow.kubectl = PrintedCommand("kubectl", runner.Printed());
  const Listing<AgentPod>* read = recent ? recent->PodsReadWithin(kRecentPods) : nullptr;
  Result<std::vector<ListedPod>> listed =
      read ? Result<std::vector<ListedPod>>(RunningPods(*read)) : ListRunningPods(runner);
  if (!listed) {
    flow.listError = "could not list the agent's pods: " + listed.error().message;
    return flow;
  }
  flow.pods = Pick(*listed, limits.nodePods, flow.nodePodsNotRead);
  if (limits.window.count() > 0) {
    ReadWindow(runner, sleeper, out, flow);
    return flow;
  }
  std::vector<std::optional<AgentLog>> logs(flow.pods.size());
  for (;;) {
    bool undecided = false, causeSeen = false;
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
      const bool silent = pod.verdict == DataVerdict::kSilent;
      undecided = undecided || silent;
      causeSeen = causeSeen || (silent && !pod.causesSeen.empty());
    }
    // A cause that may stay is looked at again soon: it is a verdict once seen twice.
    const std::chrono::seconds spacing = causeSeen ? kCauseRecheck : limits.interval;
    if (!undecided || limits.limit.count() == 0 || deadline.Passed() ||
        sleeper.Now() - deadline.start + spacing > limits.limit)
      break;
    out.Out(".");
    sleeper.Sleep(spacing);
  }
  // What is still missing now is missing for this check: its log, read afresh while the limit
  // allows, says why.
  for (size_t i = 0; i < flow.pods.size(); ++i) {
    PodDataFlow& pod = flow.pods[i];
    if (pod.verdict != DataVerdict::kSilent) continue;
    if (!deadline.Passed()) {
      auto log = ReadPodLog(runner, pod, deadline.Cut());
      if (log) logs[i] = std::move(log);
    }
    Judge(pod, logs[i] ? &*logs[i] : nullptr, true, flow.kubectl);
  }
  return flow;
}

bool DataFlow::Failing() const {
  return std::ranges::any_of(
      pods, [](const PodDataFlow& p) { return p.verdict == DataVerdict::kFailing; });
}

}  // namespace installer
