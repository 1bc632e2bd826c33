#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/diagnosis.hpp"

namespace installer {

// The rules the diagnosis judges the cluster's answers by, each adding its findings.

// "1 line", "2 lines".
std::string Plural(long long count, const char* one, const char* many);

// A container's log the pod findings want read.
struct LogToRead {
  std::string pod, container;
  bool previous = false;  // the container restarted: its last run's log says why
  bool operator==(const LogToRead&) const = default;
};

// The logs of the not-ready containers worth reading: at most three, one per distinct reason,
// failing containers first.
std::vector<LogToRead> LogsToRead(const std::vector<AgentPod>& pods);

// The pods' containers that are not ready, alike ones told once, their logs (in the order of
// LogsToRead, null where one could not be read) matched against the known failures.
void DiagnosePods(const std::vector<AgentPod>& pods,
                  const std::vector<std::optional<std::string>>& logs, Diagnosis& diagnosis,
                  const AgentSettings& settings = {});

// Whether a pod of this app label belongs to the part.
bool InPart(const std::string& app, AgentPart part);

// The names of the part's pods as listed now.
std::set<std::string> PodNames(const std::vector<AgentPod>& pods, AgentPart part);

// The diagnosis's rule of a definite failure (null: not read); the rollout wait stops early by a
// narrower one (early_stop.hpp).
bool ShowsDefiniteFailure(const std::vector<AgentPod>* pods,
                          const std::vector<WarningEvent>* events, AgentPart part);

// Whether the event is a known warning about the part: one of its pods as listed now (any pod
// when currentPods is null), or the controller that creates them.
bool KnownEventOfPart(const WarningEvent& event, AgentPart part,
                      const std::set<std::string>* currentPods);

// The warning events, those of pods no longer in currentPods left out (null: the pods are not
// known, every event counts).
void DiagnoseEvents(const std::vector<WarningEvent>& events,
                    const std::set<std::string>* currentPods, Diagnosis& diagnosis);

// Whether some node may get no agent: fewer pods are wanted than there are nodes (desiredPods ""
// when unknown) and some node keeps pods away by a taint.
bool MayLackAgent(const std::vector<NodeTaints>& nodes, std::string_view desiredPods);

// The pod whose tolerations are read when some node may lack an agent: one of the per-node
// agent, which carries what the DaemonSet in the cluster tolerates (with what the cluster adds);
// null when none is needed or there is none.
const AgentPod* TolerationsPod(const std::vector<NodeTaints>& nodes, std::string_view desiredPods,
                               const std::vector<AgentPod>* pods);

// Tainted nodes the per-node agent does not tolerate, when some node may lack an agent.
// tolerations: the pod's .spec.tolerations as kubectl printed them; null when not read, when
// what the manifest gives the agent counts.
void DiagnoseNodes(const std::vector<NodeTaints>& nodes, std::string_view desiredPods,
                   const std::optional<std::string>& tolerations, Diagnosis& diagnosis);

}  // namespace installer
