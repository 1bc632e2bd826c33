#pragma once

#include <string>

#include "installer/common/command.hpp"
#include "installer/common/os/error.hpp"

namespace installer {

// The rollout fields of the per-node agent's DaemonSet as kubectl printed them, "" when absent.
struct DaemonSetReading {
  std::string generation, observedGeneration, desired, updated, ready;
  // Every desired pod runs the applied revision and is ready. The counts are compared as
  // texts: a reading that is not five bare fields is simply not ready.
  bool Ready() const;
};

// The rollout fields of the cluster agent's Deployment, "" when absent.
struct DeploymentReading {
  std::string generation, observedGeneration, updated, ready;
  bool Ready() const;
};

// One kubectl run each; fails when kubectl does.
Result<DaemonSetReading> ReadDaemonSet(CommandRunner& runner);
Result<DeploymentReading> ReadDeployment(CommandRunner& runner);

}  // namespace installer
