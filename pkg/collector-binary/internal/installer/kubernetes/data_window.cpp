#include <algorithm>
#include <cmath>

#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/data_reads.hpp"
#include "text/go_duration.hpp"

namespace installer {
namespace {

// A queue this full on the second read, or grown by more than this share of its capacity in the
// window, is filling: the gateway takes less than the agent sends.
constexpr double kQueueFull = 0.8;
constexpr double kQueueGrowth = 0.5;

using Clock = std::chrono::steady_clock;

bool Rose(const std::optional<double>& before, const std::optional<double>& after) {
  return Change(before, after) > 0;
}

bool Fell(const std::optional<double>& before, const std::optional<double>& after) {
  return before && after && *after < *before;
}

// Whether the collector started again between the reads: a counter went down, or its uptime.
bool Restarted(const ExporterCounters& a, const ExporterCounters& b) {
  return Fell(a.metricPointsSent, b.metricPointsSent) ||
         Fell(a.metricPointsFailed, b.metricPointsFailed) ||
         Fell(a.logRecordsSent, b.logRecordsSent) || Fell(a.logRecordsFailed, b.logRecordsFailed) ||
         Fell(a.kubeletScraped, b.kubeletScraped) || Fell(a.uptime, b.uptime);
}

// Whether a pod's log is worth reading for its window: a signal it must send did not, or its
// memory limiter refused data.
bool WantsLog(const PodDataFlow& pod, const ExporterCounters& before) {
  const ExporterCounters& c = pod.counters;
  return !Rose(before.metricPointsSent, c.metricPointsSent) ||
         (pod.nodeAgent && !Rose(before.logRecordsSent, c.logRecordsSent)) ||
         Rose(before.refusedMetricPoints, c.refusedMetricPoints) ||
         Rose(before.refusedLogRecords, c.refusedLogRecords);
}

// Whether the first read shows signs worth the log at once: a signal with nothing sent at all, or
// failures counted.
bool ShowsTrouble(const PodDataFlow& pod) {
  const ExporterCounters& c = pod.counters;
  auto some = [](const std::optional<double>& v) { return v && *v > 0; };
  return !some(c.metricPointsSent) || (pod.nodeAgent && !some(c.logRecordsSent)) ||
         some(c.metricPointsFailed) || some(c.logRecordsFailed) || some(c.kubeletErrored);
}

void Note(PodDataFlow& pod, std::string kind, std::string text) {
  if (std::ranges::none_of(pod.notes, [&](const DataNote& n) { return n.kind == kind; }))
    pod.notes.push_back({std::move(kind), std::move(text)});
}

// The second read of a pod, the log when it is worth it, and the judgement; whether the pod is
// decided (soon: only a cause seen on both reads decides it).
bool ReadAgain(CommandRunner& runner, Sleeper& sleeper, PodDataFlow& pod, Clock::time_point first,
               std::string_view kubectl, bool soon) {
  const ExporterCounters before = pod.counters;
  std::optional<ExporterCounters> counters = ReadPodCounters(runner, pod, {});
  if (!counters) return true;
  pod.before = before;
  pod.counters = *counters;
  pod.window = std::chrono::duration_cast<std::chrono::milliseconds>(sleeper.Now() - first);
  std::optional<AgentLog> log;
  if (soon || WantsLog(pod, before)) log = ReadPodLog(runner, pod, {}, kLogSince);
  if (soon) {
    const std::vector<std::string> seen = pod.causesSeen;
    const ExporterCounters& c = pod.counters;
    pod.causesSeen =
        log ? DefiniteKinds(pod, *log, Rose(before.metricPointsSent, c.metricPointsSent),
                            Rose(before.logRecordsSent, c.logRecordsSent))
            : std::vector<std::string>{};
    const bool stays = std::ranges::any_of(pod.causesSeen, [&](const std::string& kind) {
      return std::ranges::find(seen, kind) != seen.end();
    });
    if (!stays) {
      // Judged at the end of the window, from the first read.
      pod.counters = before;
      pod.before.reset();
      pod.window = {};
      return false;
    }
  }
  JudgeWindow(pod, log ? &*log : nullptr, kubectl);
  return true;
}

// Waits until the sleeper's clock reaches when, with a dot for the operator.
void WaitUntil(Sleeper& sleeper, Output& out, Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - sleeper.Now());
  if (left.count() <= 0) return;
  out.Out(".");
  sleeper.SleepFor(left);
}

}  // namespace

double Change(const std::optional<double>& before, const std::optional<double>& after) {
  return before || after ? after.value_or(0) - before.value_or(0) : 0;
}

void JudgeWindow(PodDataFlow& pod, const AgentLog* log, std::string_view kubectl) {
  const ExporterCounters& c = pod.counters;
  pod.restarted = pod.before && Restarted(*pod.before, c);
  // A collector that started again counts from zero: its second read alone is the window.
  const ExporterCounters before = pod.before && !pod.restarted ? *pod.before : ExporterCounters{};
  const std::string within = " in the last " + WindowShown(pod.window);
  pod.missing.clear();
  pod.retried.clear();
  pod.notes.clear();
  if (pod.restarted) Note(pod, "restarted", "restarted during the window");
  std::vector<Signal> required = {Signal::kMetrics};
  if (pod.nodeAgent) required.push_back(Signal::kLogs);
  bool quiet = false;
  for (Signal s : required) {
    const bool metrics = s == Signal::kMetrics;
    const auto& sent =
        metrics ? &ExporterCounters::metricPointsSent : &ExporterCounters::logRecordsSent;
    const auto& failed =
        metrics ? &ExporterCounters::metricPointsFailed : &ExporterCounters::logRecordsFailed;
    if (Rose(before.*sent, c.*sent)) continue;
    const std::optional<double> failedInWindow = Change(before.*failed, c.*failed);
    if (Rose(before.*failed, c.*failed)) {
      pod.missing.push_back(MissingCause(pod, log, s, failedInWindow, kubectl, within));
      continue;
    }
    const bool kubelet = pod.nodeAgent && !Rose(before.kubeletScraped, c.kubeletScraped);
    if (std::optional<Cause> cause =
            log ? DefiniteCause(*log, metrics, pod.nodeAgent, metrics && kubelet) : std::nullopt) {
      pod.missing.push_back({s, cause->hint, cause->line, SignalKey(s) + " " + cause->kind});
      continue;
    }
    quiet = true;
    Note(pod, "quiet " + SignalShown(s, pod.nodeAgent),
         SignalShown(s, pod.nodeAgent) + ": no data sent" + within);
  }
  if (log)
    for (const auto* retried : {&log->metricsRetried, &log->logsRetried})
      if (*retried && (pod.retried.empty() || !(pod.retried.front() == **retried)))
        pod.retried.push_back(**retried);
  if (c.queueSize && c.queueCapacity && *c.queueCapacity > 0 &&
      (*c.queueSize >= kQueueFull * *c.queueCapacity ||
       Change(before.queueSize, c.queueSize) > kQueueGrowth * *c.queueCapacity))
    Note(pod, "queue",
         "the sending queue is filling (" + CounterText(c.queueSize) + " of " +
             CounterText(c.queueCapacity) + "): the gateway takes less than the agent sends");
  const double refusedPoints = Change(before.refusedMetricPoints, c.refusedMetricPoints);
  const double refusedLogs = Change(before.refusedLogRecords, c.refusedLogRecords);
  if (refusedPoints > 0 || refusedLogs > 0 || (log && log->memoryRefused))
    Note(pod, "memory",
         "the memory limiter refused " + CounterText(refusedPoints) + " metric points and " +
             CounterText(refusedLogs) + " log records" + within +
             ": raise the agent's memory (--agent-memory, --cluster-agent-memory)");
  pod.verdict = !pod.missing.empty() ? DataVerdict::kFailing
                : quiet              ? DataVerdict::kQuiet
                                     : DataVerdict::kSending;
}

void ReadWindow(CommandRunner& runner, Sleeper& sleeper, Output& out, DataFlow& flow) {
  if (flow.pods.empty()) return;
  // The window is the longest wait of a status check: the operator sees it go by.
  out.Out("Reading the agents' counters twice, " + text::GoDuration(flow.window) + " apart");
  const Clock::time_point begin = sleeper.Now();
  std::vector<Clock::time_point> firstRead(flow.pods.size());
  std::vector<bool> decided(flow.pods.size(), false), soon(flow.pods.size(), false);
  for (size_t i = 0; i < flow.pods.size(); ++i) {
    PodDataFlow& pod = flow.pods[i];
    firstRead[i] = sleeper.Now();
    std::optional<ExporterCounters> counters = ReadPodCounters(runner, pod, {});
    if (!counters) {
      decided[i] = true;
      continue;
    }
    pod.counters = *counters;
    if (!ShowsTrouble(pod)) continue;
    if (auto log = ReadPodLog(runner, pod, {}, kLogSince)) {
      pod.causesSeen = DefiniteKinds(pod, *log, false, false);
      // Within a shorter window the second read comes sooner anyway.
      soon[i] = !pod.causesSeen.empty() && flow.window > kCauseRecheck;
    }
  }
  // A cause that may stay is looked at again soon: seen twice, it is the verdict.
  if (std::ranges::find(soon, true) != soon.end()) {
    WaitUntil(sleeper, out, begin + kCauseRecheck);
    for (size_t i = 0; i < flow.pods.size(); ++i)
      if (soon[i])
        decided[i] = ReadAgain(runner, sleeper, flow.pods[i], firstRead[i], flow.kubectl, true);
  }
  if (std::ranges::find(decided, false) != decided.end()) {
    WaitUntil(sleeper, out, begin + flow.window);
    for (size_t i = 0; i < flow.pods.size(); ++i)
      if (!decided[i])
        (void)ReadAgain(runner, sleeper, flow.pods[i], firstRead[i], flow.kubectl, false);
  }
  out.Out("\n");
  // Why a collector started again, from a listing of the pods in full: only then, as at thousands
  // of nodes it is a large answer.
  if (std::ranges::none_of(flow.pods, [](const PodDataFlow& pod) { return pod.restarted; })) return;
  auto listed = ReadAgentPods(runner);
  if (!listed) return;
  for (const AgentPod& read : listed->items)
    for (PodDataFlow& pod : flow.pods)
      if (pod.restarted && pod.name == read.name &&
          std::ranges::any_of(read.containers, [](const ContainerStatus& container) {
            return container.lastReason == "OOMKilled";
          }))
        for (DataNote& note : pod.notes)
          if (note.kind == "restarted") note.text += " (OOMKilled: raise its memory limit)";
}

}  // namespace installer
