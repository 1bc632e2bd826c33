#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/data_flow.hpp"

// The reads the data check makes, shared by its wait for the first data and its window.
namespace installer {

// A running and ready pod of the agent, as a listing gave it.
struct ListedPod {
  std::string name, node, app;
};

// The pods of a reading of the agent's pods that serve data: running, ready, not on their way out.
std::vector<ListedPod> RunningPods(const Listing<AgentPod>& read);

// The cluster agent's pod, then up to most per-node pods on distinct nodes; notRead counts the
// per-node pods left.
std::vector<PodDataFlow> Pick(const std::vector<ListedPod>& listed, size_t most, size_t& notRead);

// One read of a pod's metrics page through the API server's proxy; before are kubectl's options
// ahead of the command (its request time-out). Fills the pod's readError and marks it unread
// when the page cannot be read.
std::optional<ExporterCounters> ReadPodCounters(CommandRunner& runner, PodDataFlow& pod,
                                                std::vector<std::string> before);

// The log of a pod's collector, of the last since when it is given, else its last lines;
// nothing when it cannot be read (kubectl's message is on stderr).
std::optional<AgentLog> ReadPodLog(CommandRunner& runner, PodDataFlow& pod,
                                   std::vector<std::string> before, std::string_view since = "");

// The kinds of the definite causes log shows for the signals of pod that have not sent, judged
// by sent (the signals sent, per signal, in the totals or the window).
std::vector<std::string> DefiniteKinds(const PodDataFlow& pod, const AgentLog& log,
                                       bool metricsSent, bool logsSent);

// Why a signal is missing: what the log shows for it, else failed (the failures counted in the
// totals, or within the window, which within then names: " in the last 45s").
MissingSignal MissingCause(const PodDataFlow& pod, const AgentLog* log, Signal signal,
                           const std::optional<double>& failed, std::string_view kubectl,
                           std::string_view within);

// The window's judgement over the pods, which CheckDataFlow hands over to when one is asked for.
void ReadWindow(CommandRunner& runner, Sleeper& sleeper, Output& out, DataFlow& flow);

}  // namespace installer
