#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/config.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/namespace_seen.hpp"
#include "installer/kubernetes/pod_reading.hpp"
#include "installer/kubernetes/preflight.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/output.hpp"
#include "os/sleeper.hpp"

namespace installer {

// The agent namespace and the names every document and query share.
inline constexpr const char* kAgentNamespace = "zandrel-collector-agent";
inline constexpr const char* kNodeAgentName = "zdr-k8s-agent";
inline constexpr const char* kClusterAgentName = "zdr-k8s-cluster-agent";
// The field manager that owns what the tool applies. Applied server-side, the objects carry no
// annotation copying what was applied, the token among it.
inline constexpr const char* kFieldManager = "zandrel-k8s-agent";
// kubectl's arguments that apply the file at path server-side as the tool's field manager,
// taking over fields another manager set; with dryRun, the server's dry run of the same.
std::vector<std::string> ApplyArgs(const std::string& path, bool dryRun = false);
// The label selector of both workloads' pods.
inline const std::string kAgentPodSelector =
    std::string("app in (") + kNodeAgentName + "," + kClusterAgentName + ")";

// The line that frames the start banner and the headings of the status report.
inline constexpr std::string_view kSeparator = "==================================================";
static_assert(kSeparator.size() == 50);

// What a deployment reaches outside itself; the real ones in main, fakes in tests.
struct Platform {
  const Environment& env;
  CommandRunner& runner;
  Output& out;
  Sleeper& sleeper;
  // Told each secret value the run reads from the cluster (the token in the operator's Secret),
  // so that nothing printed afterwards shows it; may be empty.
  std::function<void(const std::string&)> keepSecret = {};
};

// How a deployment or a status check ended when nothing failed on the way: with the agent running,
// not running (the diagnosis says why), not ready with a diagnosis that could not read the
// agent's pods and found no failure elsewhere, running while its data does not reach the gateway
// (the data check says why), or not ready when the wait ran out, with no definite failure found
// (it may still be starting: images may still be pulling).
// kUnconfirmed: ready, but the data check found no running agent pod to read.
enum class AgentState { kRunning, kNotRunning, kUnread, kNoData, kNotReady, kUnconfirmed };
struct Outcome {
  AgentState state = AgentState::kRunning;
  std::string unreadReason;  // kUnread: why the pods could not be read
  // The gateway token stops the agent sending (expired, or rotated while the pods kept the old
  // one); the status report says so under its Token line.
  bool tokenFailure = false;
  bool operator==(AgentState other) const { return state == other; }
};

// One reading of both workloads, as --status takes it.
struct StatusReading {
  DaemonSetReading daemonSet;
  DeploymentReading deployment;
  bool Ready() const { return daemonSet.Ready() && deployment.Ready(); }
};

// What a rollout wait saw: the last reading of each workload (its fields absent when it was
// never read, the Deployment's too when its wait did not start), so which of them is ready and
// their counts, and whether the wait stopped early at a definite failure.
struct RolloutSeen {
  StatusReading last;
  bool definiteFailure = false;
  // The pods and events of the last judgement, the one that found the failure when one was.
  std::optional<PodReading> judged;
  bool Ready() const { return last.Ready(); }
};

// Carries out one deployment with the run's settings.
class KubernetesInstaller {
 public:
  KubernetesInstaller(const Config& config, Platform platform)
      : config_(config), platform_(platform) {}

  // Renders the manifest with the cluster name and the token the caller settled and applies it,
  // then waits for the rollout, prints the status report and, once the workloads are ready, checks
  // that their data reaches the gateway, unless the run skips that check. namespaceSeen is what
  // the run's first read found of the agent's namespace, which the pre-flight then need not read.
  Result<Outcome> Deploy(const NamespaceSeen& namespaceSeen);
  // Checks once whether the installed agent is ready and whether its data flows, and prints the
  // status report, and the diagnosis when it is not ready: kRunning when both workloads are
  // ready and no agent read fails to send, kNotRunning when either is not ready, kUnread when
  // the diagnosis could not read the pods and found no failure, kNoData when an agent's sends
  // fail. Fails when the agent is not installed or kubectl fails. Where namespaceSeen says the
  // agent's namespace does not exist, nothing is installed, and nothing is read.
  Result<Outcome> ReportStatus(const NamespaceSeen& namespaceSeen = {});
  // Reads both workloads once and prints nothing; fails as ReportStatus does.
  Result<StatusReading> ReadStatus(const NamespaceSeen& namespaceSeen = {});
  // Does what Deploy does up to rendering and returns the manifest; writes no file and
  // changes nothing in the cluster.
  Result<std::string> Render();

  // Waits for both workloads: the per-node agent's DaemonSet, then the cluster agent's
  // Deployment, each up to the run's limit, and returns what it saw. Stops at once when the pods
  // of the workload waited for show a definite failure (then the cluster agent is not waited
  // for), and at a write that failed, which the caller then finds. What the pre-flight saw
  // (nothing when it did not run) sets how soon a failure is definite.
  RolloutSeen waitForRollout(const PreflightSeen& preflight);
  // Prints the live object tables and the commands an operator may want later. desiredPods is
  // the DaemonSet's desired count as last read ("" when unknown); past 50 pods the pod table gives
  // way to the pods that are not ready, taken from reading when given (read into it if it
  // holds none yet).
  // tokenSecret names the operator's Secret the agent reads its token from ("" for the tool's
  // own, or the run's setting when not given), which the removal commands leave.
  void showStatus(std::string_view desiredPods = "", PodReading* reading = nullptr,
                  std::optional<std::string_view> tokenSecret = std::nullopt);
  // Whether showStatus takes the pods from a reading for desiredPods.
  static bool ReportReadsPods(std::string_view desiredPods);

 private:
  // Prints the diagnosis of an agent that is not ready; kNotRunning when it found a definite
  // failure, kUnread when it could not read the pods, else kRunning (possibly still starting).
  // The pods and events come from reading, read into it when it holds none; settings are those
  // the agent was applied with.
  Outcome printDiagnosis(const std::string& desiredPods, PodReading& reading,
                         const AgentSettings& settings);
  void printSummary(const std::string& clusterName, bool dryRun);
  // Waits for the first data of the ready agent and prints the table and the verdict; true
  // when an agent's sends fail. The pods come from recent when it read them just now.
  AgentState checkDataFlow(const PodReading& recent);
  // Fills the template with the run's values, the settled token among them.
  Result<std::string> renderManifest(const std::string& clusterName);

  const Config& config_;
  Platform platform_;
};

KubernetesInstaller NewKubernetesInstaller(const Config& config, Platform platform);

// The manifest for GitOps, from the options alone: nothing read from a cluster, no Secret, and
// nothing that changes from one render to the next (no time of the install, no checksum of a
// token it cannot read), so the same options and version give the same text.
Result<std::string> RenderForGitOps(const Config& config);

}  // namespace installer
