#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Each workload gets this long, counted in sleeps only (kubectl's own time is not counted).
constexpr int kWaitLimitSeconds = 120;
constexpr std::chrono::seconds kPollInterval{5};

// kubectl arguments that read several fields of a workload in the agent namespace in one run,
// separated by single spaces.
std::vector<std::string> Fields(const char* kind, const char* name, const char* jsonpath) {
  return {"get", kind, name, "-n", kAgentNamespace, "-o", std::string("jsonpath=") + jsonpath};
}

// The trimmed output cut at its first count - 1 single spaces; an absent field is an empty text
// (kubectl prints nothing for it), and missing trailing fields are empty too. Anything after
// the last separator stays in the last field, so stray text makes that field no bare number.
std::vector<std::string> SplitFields(std::string_view output, size_t count) {
  std::string_view rest = text::TrimSpace(output);
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    size_t space = rest.find(' ');
    if (space == std::string_view::npos) break;
    fields.emplace_back(rest.substr(0, space));
    rest.remove_prefix(space + 1);
  }
  fields.emplace_back(rest);
  fields.resize(count);
  return fields;
}

// Asks up to kWaitLimitSeconds / kPollInterval times; every "no" prints a dot (no line end, so
// the dots of one phase share a line) and sleeps. True as soon as an attempt says ready; false
// at once when a write has failed, as the run stops then.
bool PollUntilReady(Output& out, Sleeper& sleeper, const std::function<bool()>& attempt) {
  for (int waited = 0; waited < kWaitLimitSeconds;
       waited += static_cast<int>(kPollInterval.count())) {
    if (!out.AllWritten()) return false;
    if (attempt()) return true;
    out.Out(".");
    sleeper.Sleep(kPollInterval);
  }
  return false;
}

}  // namespace

bool DaemonSetReading::Ready() const {
  // An observed generation behind the object's own means the counts still describe the
  // previous revision (a re-install rolls the pods), however ready those pods are.
  return !generation.empty() && generation == observedGeneration && !desired.empty() &&
         desired == updated && desired == ready && ready != "0";
}

bool DeploymentReading::Ready() const {
  return !generation.empty() && generation == observedGeneration && updated == "1" && ready == "1";
}

Result<DaemonSetReading> ReadDaemonSet(CommandRunner& runner) {
  auto output = runner.RunCommand(
      "kubectl", Fields("daemonset", kNodeAgentName,
                        "{.metadata.generation} {.status.observedGeneration} "
                        "{.status.desiredNumberScheduled} {.status.updatedNumberScheduled} "
                        "{.status.numberReady}"));
  if (!output) return std::unexpected(output.error());
  auto f = SplitFields(*output, 5);
  return DaemonSetReading{f[0], f[1], f[2], f[3], f[4]};
}

Result<DeploymentReading> ReadDeployment(CommandRunner& runner) {
  auto output =
      runner.RunCommand("kubectl", Fields("deployment", kClusterAgentName,
                                          "{.metadata.generation} {.status.observedGeneration} "
                                          "{.status.updatedReplicas} {.status.readyReplicas}"));
  if (!output) return std::unexpected(output.error());
  auto f = SplitFields(*output, 4);
  return DeploymentReading{f[0], f[1], f[2], f[3]};
}

Result<void> KubernetesInstaller::waitForDaemonSet(RolloutSeen* learnt) {
  RolloutSeen ignored;
  RolloutSeen& seen = learnt ? *learnt : ignored;
  Output& out = platform_.out;
  CommandRunner& runner = platform_.runner;

  out.Out("Waiting for DaemonSet to be ready...\n");
  // A failed run is simply not ready yet.
  auto daemonSetReady = [&] {
    auto reading = ReadDaemonSet(runner);
    if (!reading) return false;
    seen.desiredPods = reading->desired;
    if (!reading->Ready()) return false;
    out.Out("\nDaemonSet ready: " + reading->ready + "/" + reading->desired + " pods\n");
    return true;
  };
  // A DaemonSet that never gets ready is not an error of its own: the cluster agent may still
  // come up, and only its time-out is reported. The next heading then continues the dot line.
  seen.daemonSetReady = PollUntilReady(out, platform_.sleeper, daemonSetReady);
  if (auto written = out.AllWritten(); !written) return written;

  out.Out("Waiting for cluster-agent Deployment to be ready...\n");
  auto clusterAgentReady = [&] {
    auto reading = ReadDeployment(runner);
    if (!reading || !reading->Ready()) return false;
    out.Out("\nCluster-agent Deployment ready: 1/1\n");
    return true;
  };
  if (PollUntilReady(out, platform_.sleeper, clusterAgentReady)) return {};
  out.Out("\n");
  return Fail("not fully ready after " + std::to_string(kWaitLimitSeconds) + "s");
}

void KubernetesInstaller::showStatus() {
  Output& out = platform_.out;
  CommandRunner& runner = platform_.runner;
  const std::string ns = kAgentNamespace;
  const std::string nodeAgent = kNodeAgentName;
  const std::string clusterAgent = kClusterAgentName;
  const std::string separator(kSeparator);

  out.Out("\n" + separator + "\nDeployment Status\n" + separator + "\n\n");

  // The listings are only shown to the operator; when one fails, kubectl's own message is on
  // the terminal already and the report goes on.
  out.Out("DaemonSet (per-node kubeletstats/filelog):\n");
  (void)runner.RunCommandWithOutput("kubectl", {"get", "daemonset", nodeAgent, "-n", ns});
  out.Out("\n");
  out.Out("Deployment (cluster-level k8s_cluster/events/trivy):\n");
  (void)runner.RunCommandWithOutput("kubectl", {"get", "deployment", clusterAgent, "-n", ns});
  out.Out("\n");
  out.Out("All pods:\n");
  (void)runner.RunCommandWithOutput(
      "kubectl", {"get", "pods", "-n", ns, "-l", "app in (" + nodeAgent + "," + clusterAgent + ")",
                  "-o", "wide"});
  out.Out("\n");

  out.Out(separator + "\nUseful Commands\n" + separator + "\n\n");
  out.Out("  View per-node agent pods:\n");
  out.Out("    kubectl get pods -n " + ns + " -l app=" + nodeAgent + " -o wide\n");
  out.Out("\n");
  out.Out("  View cluster-agent pod:\n");
  out.Out("    kubectl get pods -n " + ns + " -l app=" + clusterAgent + "\n");
  out.Out("\n");
  out.Out("  View logs:\n");
  out.Out("    kubectl logs -n " + ns + " -l app=" + nodeAgent + " --tail=100 -f\n");
  out.Out("    kubectl logs -n " + ns + " -l app=" + clusterAgent + " --tail=100 -f\n");
  out.Out("\n");
  out.Out("  Delete deployment:\n");
  out.Out("    kubectl delete namespace " + ns + "\n");
  // The namespace does not hold the cluster-wide access objects; without this line they would
  // stay bound after the operator believes the agent is gone.
  out.Out("    kubectl delete clusterrole,clusterrolebinding " + nodeAgent + "\n");
  out.Out("\n");
}

}  // namespace installer
