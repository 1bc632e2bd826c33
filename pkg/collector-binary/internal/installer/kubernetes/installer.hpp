#pragma once

#include <string>
#include <string_view>

#include "installer/common/command.hpp"
#include "installer/common/config.hpp"
#include "installer/common/os/environment.hpp"
#include "installer/common/os/error.hpp"
#include "installer/common/os/output.hpp"
#include "installer/common/os/sleeper.hpp"
#include "installer/kubernetes/readiness.hpp"

namespace installer {

// The agent namespace and the names every document and query share.
inline constexpr const char* kAgentNamespace = "zandrel-collector-agent";
inline constexpr const char* kNodeAgentName = "zdr-k8s-agent";
inline constexpr const char* kClusterAgentName = "zdr-k8s-cluster-agent";

// The line that frames the start banner and the headings of the status report.
inline constexpr std::string_view kSeparator = "==================================================";
static_assert(kSeparator.size() == 50);

// What a deployment reaches outside itself; the real ones in main, fakes in tests.
struct Platform {
  const Environment& env;
  CommandRunner& runner;
  Output& out;
  Sleeper& sleeper;
  TokenFetcher fetchToken;
};

// How a deployment ended when nothing failed on the way: with the agent running (or, after a
// time-out, possibly still starting), or applied but definitely failing (the diagnosis says why).
enum class AgentState { kRunning, kNotRunning };

// What a rollout wait saw beyond its outcome: whether the per-node agent became ready, and the
// number of pods its DaemonSet wanted at the last reading ("" when never read).
struct RolloutSeen {
  bool daemonSetReady = false;
  std::string desiredPods;
};

// One reading of both workloads, as --status takes it.
struct StatusReading {
  DaemonSetReading daemonSet;
  DeploymentReading deployment;
  bool Ready() const { return daemonSet.Ready() && deployment.Ready(); }
};

// Carries out one deployment with the run's settings.
class KubernetesInstaller {
 public:
  KubernetesInstaller(Config& config, Platform platform) : config_(config), platform_(platform) {}

  // Settles the cluster name, obtains the token, renders and applies the manifest, then waits
  // for the rollout and prints the status report.
  Result<AgentState> Deploy();
  // Checks once whether the installed agent is ready and prints the status report, and the
  // diagnosis when it is not; true when both workloads are ready. Fails when the agent is not
  // installed or kubectl fails.
  Result<bool> ReportStatus();
  // Reads both workloads once and prints nothing; fails as ReportStatus does.
  Result<StatusReading> ReadStatus();
  // Does what Deploy does up to rendering and returns the manifest; writes no file and
  // changes nothing in the cluster.
  Result<std::string> Render();

  // The current kubeconfig context's name.
  Result<std::string> getClusterName();
  // Waits for the per-node agent, then the cluster agent; fails only when the latter is not
  // ready in time. Fills seen, when given, with what the wait learnt of the per-node agent.
  Result<void> waitForDaemonSet(RolloutSeen* seen = nullptr);
  // Prints the live object tables and the commands an operator may want later.
  void showStatus();

 private:
  std::string settleClusterName();
  // Prints the diagnosis of an agent that is not ready; true when it found a definite failure.
  bool printDiagnosis(const std::string& desiredPods);
  void printSummary(const std::string& clusterName, bool dryRun);
  // Obtains the token when needed and fills the template with the run's values.
  Result<std::string> renderManifest(const std::string& clusterName);

  Config& config_;
  Platform platform_;
};

KubernetesInstaller NewKubernetesInstaller(Config& config, Platform platform);

}  // namespace installer
