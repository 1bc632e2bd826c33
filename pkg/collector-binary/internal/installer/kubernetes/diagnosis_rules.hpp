#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/diagnosis.hpp"

namespace installer {

// The rules the diagnosis judges the cluster's answers by, each adding its findings.

// "1 line", "2 lines".
std::string Plural(long long count, const char* one, const char* many);

// The pods' containers that are not ready, alike ones told once; at most three logs are read
// (one per distinct reason, failing containers first) and matched against the known failures.
void DiagnosePods(CommandRunner& runner, const std::vector<AgentPod>& pods, Diagnosis& diagnosis,
                  const AgentSettings& settings = {});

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

// Tainted nodes the per-node agent does not tolerate, when fewer pods are wanted than there are
// nodes (desiredPods "" when unknown).
void DiagnoseNodes(CommandRunner& runner, const std::vector<NodeTaints>& nodes,
                   std::string_view desiredPods, const std::vector<AgentPod>* pods,
                   Diagnosis& diagnosis);

}  // namespace installer
