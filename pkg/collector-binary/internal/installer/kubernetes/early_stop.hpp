#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/diagnosis.hpp"

namespace installer {

// What stops the rollout wait before its limit: only a failure that does not go away by itself
// and that belongs to this run. The diagnosis after a wait that ran out judges by its own,
// wider rule and still shows every finding.

// What this run's apply made of the part's workload, read once right after it: the generation
// the apply gave its spec (a reading of an older one describes the revision being replaced),
// and the API server's time of the apply, the latest entry of its managedFields that the
// tool's apply or kubectl wrote (the object itself, not its status). Each is nothing when it
// cannot be read: then
// every reading, or every event, counts.
struct AppliedWorkload {
  std::optional<std::uint64_t> generation;
  std::optional<ClusterTime> at;
};
AppliedWorkload ReadApplied(CommandRunner& runner, AgentPart part);
// The kubectl arguments of that read.
std::vector<std::string> AppliedArgs(AgentPart part);

// A container of the part that cannot run and will not by waiting (an image or a configuration
// that fails, a crash loop, or a crash and at least two restarts), or a known warning event of
// its pods or its controller whose latest occurrence is at or after this run's start: since (the
// apply), or the creation of the part's oldest pod not on its way out when that is later (an
// event without a time counts; any event when neither time is known). A pod that cannot be
// scheduled is no such failure: the cluster may be adding nodes.
bool ShowsEarlyStop(const std::vector<AgentPod>& pods, const std::vector<WarningEvent>& events,
                    AgentPart part, const std::optional<ClusterTime>& since);

}  // namespace installer
