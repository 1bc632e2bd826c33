#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/checks.hpp"
#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/exporter_counters.hpp"
#include "installer/kubernetes/pod_reading.hpp"
#include "installer/kubernetes/signal_causes.hpp"
#include "os/output.hpp"
#include "os/sleeper.hpp"

namespace installer {

// Whether an agent's data reaches the gateway, judged signal by signal from its own counters
// and, where they show nothing sent, its log.
enum class DataVerdict {
  kSending,  // every signal it must send was sent
  kFailing,  // a signal it must send was not by the end of the check, or was given up for good
  kSilent,   // not decided yet: the check goes on reading it
  kUnread,   // its metrics could not be read (readError says why)
  kQuiet,    // sent nothing in the window, and nothing shows why: a finding, not a failure
};

// A signal an agent pod must send and has not, with why: a per-node agent its kubelet metrics
// and pod logs, the cluster agent its cluster metrics (its events may stay at zero on a quiet
// cluster).
enum class Signal { kMetrics, kLogs };
struct MissingSignal {
  Signal signal;
  std::string cause;
  std::string logLine;    // the line of its log that shows the cause, as shown; "" when none
  std::string kind = "";  // the same for pods alike, whatever their node
  bool operator==(const MissingSignal&) const = default;
};

// A finding about a pod that is no verdict by itself (a queue filling, the memory limiter
// refusing data, a restart, nothing sent in the window): definite only when its data stops.
struct DataNote {
  std::string kind;  // the same for pods alike
  std::string text;  // what follows "pod NAME: "
  bool operator==(const DataNote&) const = default;
};

// One agent pod as read: what a later listing prints as JSON comes from here, not from the text.
struct PodDataFlow {
  std::string name, node, container;
  bool nodeAgent = false;  // a per-node pod, as opposed to the cluster agent's
  ExporterCounters counters;
  DataVerdict verdict = DataVerdict::kSilent;
  std::string readError;
  std::vector<MissingSignal> missing;  // kFailing: each signal not sent
  std::vector<Cause> retried;          // sends its log shows retried, not a verdict
  int logReads = 0;
  int silentReads = 0;  // reads in a row that found a signal not sent
  // The definite causes its last log read showed for signals not sent ("metrics kubelet ...");
  // the same on the next read, with nothing of the signal sent meanwhile, fails the pod.
  std::vector<std::string> causesSeen;
  // A judgement over a window: the counters of the first read, how far apart the two reads
  // were (0: one read) and whether the collector restarted between them.
  std::optional<ExporterCounters> before;
  std::chrono::milliseconds window{0};
  bool restarted = false;
  std::vector<DataNote> notes;
};

struct DataFlow {
  std::vector<PodDataFlow> pods;        // the cluster agent's pod first
  size_t nodePodsNotRead = 0;           // per-node pods beyond those read
  std::string listError;                // why the pods could not be listed; empty when they were
  std::chrono::seconds waitLimit{0};    // how long the check waited at most for the first data
  std::chrono::milliseconds window{0};  // the window judged; 0: the totals, read once
  std::string kubectl = "kubectl";      // how the verdict's kubectl commands begin
  bool Failing() const;
};

// Lists the agent's pods that are running and ready once, picks the cluster agent's and per-node
// pods spread over distinct nodes, and reads their metrics until each has sent every signal it
// must or is failing, or the limit has passed on the sleeper's clock, printing a dot between
// rounds. The limit is wall time, reads included: no read starts after it, and each read is
// given the time left as kubectl's request time-out. A pod that still misses a signal after two
// reads in a row, or whose failures rose, has its log read for a failure the collector does not
// retry; one that misses a signal at the end has it read again for the cause.
// The pods come from recent instead, when it read them at most kRecentPods ago, so that a run
// that has just read the agent's pods does not list them again.
//
// A pod whose log shows a definite cause for a signal it has not sent is read again after
// kCauseRecheck rather than at the usual spacing, and fails at once when the next read shows it
// again with nothing of that signal sent meanwhile.
//
// With a window (limits.window), each pod is read twice that far apart instead, one after
// another in the same order, and judged by what changed (JudgeWindow); its log, read for the
// last kLogSince, gives the causes. A pod whose collector restarted in between is named, with
// OOMKilled when that was why: the pods are then listed in full once more.
DataFlow CheckDataFlow(CommandRunner& runner, Sleeper& sleeper, Output& out,
                       const DataCheckLimits& limits, const PodReading* recent = nullptr);
inline constexpr std::chrono::seconds kRecentPods{5};
inline constexpr std::chrono::seconds kCauseRecheck{5};
inline constexpr std::string_view kLogSince = "2m";

// The verdict of a pod read twice (pod.before, then pod.counters) from what changed in between,
// with what its log showed (null: not read): a signal sent in the window is sending; one whose
// failures rose and that sent nothing is failing; one that neither sent nor failed is failing
// only for a definite cause in the log, and otherwise quiet, as an agent of little data may
// flush only every scrape and batch. Adds the notes of its queue and its memory limiter.
void JudgeWindow(PodDataFlow& pod, const AgentLog* log, std::string_view kubectl = "kubectl");

// The verdict of a pod from one reading of its counters and what its log showed (null: not
// read); atEnd when the check reads no more, so that a signal not sent is failing. Fills the
// missing signals of a failing pod; a command among their causes begins with kubectl.
void Judge(PodDataFlow& pod, const AgentLog* log, bool atEnd, std::string_view kubectl = "kubectl");

// Two lines per pod read, within 80 columns: pod and node, then indented its metric points
// sent/failed, log records sent/failed, kubelet metrics scraped/errored (per-node pods) and
// queue use; after a window a third line with the change of each in the window. Counters of a
// million and more are shortened ("1.2M"); the JSON status keeps them exact.
std::string FormatDataTable(const DataFlow& flow);
// The lines after the table; afterDeploy tells the deploy's wording from the status check's.
std::string FormatDataVerdict(const DataFlow& flow, bool afterDeploy);

// The signal as the lines after the table name it ("kubelet metrics", "pod logs", "cluster
// metrics"), and as the JSON status does ("metrics", "logs").
std::string SignalShown(Signal signal, bool nodeAgent);
std::string SignalKey(Signal signal);

// A counter as shown: whole numbers without a fraction, "0" when it was not read.
std::string CounterText(const std::optional<double>& value);

// How long a pod's window was, as its lines say it: to the second, or below a second exactly.
std::string WindowShown(std::chrono::milliseconds window);

// The change of a counter between two reads: 0 when neither was read.
double Change(const std::optional<double>& before, const std::optional<double>& after);

}  // namespace installer
