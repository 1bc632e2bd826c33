#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// A rollout field as kubectl printed it: a number, or nothing when the field is absent.
using Count = std::optional<std::uint64_t>;

// One field as kubectl printed it: empty (an absent field) or a decimal number in its one
// spelling, so that "03", "-1" and "+3" are not taken for counts; nullopt for anything else.
std::optional<Count> ParseCount(std::string_view field);

// The count as shown to the operator: kubectl leaves a count out while it is zero.
std::string CountText(const Count& count);

// The rollout fields of the per-node agent's DaemonSet.
struct DaemonSetReading {
  Count generation, observedGeneration, desired, updated, ready;
  // Every desired pod runs the applied revision and is ready.
  bool Ready() const;
  // The desired count as text, "" when it was not read.
  std::string DesiredPods() const;
};

// The rollout fields of the cluster agent's Deployment.
struct DeploymentReading {
  Count generation, observedGeneration, updated, ready;
  bool Ready() const;
};

// The workload's line as the wait and the status check give it: "DaemonSet ready: 3/3 pods",
// "DaemonSet not ready: 1/3 pods", "Cluster-agent Deployment ready: 1/1" or "Cluster-agent
// Deployment not ready: 0/1".
std::string ReadinessLine(const DaemonSetReading& reading);
std::string ReadinessLine(const DeploymentReading& reading);

// One kubectl run each; fails when kubectl does, and when its answer is not the workload's
// fields separated by single spaces, each a decimal number without sign or leading zero, or
// empty. Such an answer is never shown as it is.
Result<DaemonSetReading> ReadDaemonSet(CommandRunner& runner);
Result<DeploymentReading> ReadDeployment(CommandRunner& runner);
// The reading alone, of one answer or one line of a watch.
Result<DaemonSetReading> ParseDaemonSetReading(std::string_view answer);
Result<DeploymentReading> ParseDeploymentReading(std::string_view answer);
// The kubectl arguments of the watch of each workload: the same fields, a line per change.
std::vector<std::string> DaemonSetWatchArgs();
std::vector<std::string> DeploymentWatchArgs();

}  // namespace installer
