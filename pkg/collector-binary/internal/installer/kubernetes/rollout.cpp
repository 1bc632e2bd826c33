#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Each workload gets this long, counted in sleeps only (kubectl's own time is not counted).
constexpr int kWaitLimitSeconds = 120;
constexpr std::chrono::seconds kPollInterval{5};

// kubectl arguments that read one status field of a workload in the agent namespace.
std::vector<std::string> StatusField(const char* kind, const char* name, const char* field) {
  return {"get",
          kind,
          name,
          "-n",
          kAgentNamespace,
          "-o",
          std::string("jsonpath={.status.") + field + "}"};
}

// Asks up to kWaitLimitSeconds / kPollInterval times; every "no" prints a dot (no line end, so
// the dots of one phase share a line) and sleeps. True as soon as an attempt says ready.
bool PollUntilReady(Output& out, Sleeper& sleeper, const std::function<bool()>& attempt) {
  for (int waited = 0; waited < kWaitLimitSeconds;
       waited += static_cast<int>(kPollInterval.count())) {
    if (attempt()) return true;
    out.Out(".");
    sleeper.Sleep(kPollInterval);
  }
  return false;
}

}  // namespace

Result<void> KubernetesInstaller::waitForDaemonSet() {
  Output& out = platform_.out;
  CommandRunner& runner = platform_.runner;

  out.Out("Waiting for DaemonSet to be ready...\n");
  // The counts are compared as texts: a poll that yields anything but two equal numbers, a
  // failed run included, is simply not ready yet.
  auto daemonSetReady = [&] {
    auto ready =
        runner.RunCommand("kubectl", StatusField("daemonset", kNodeAgentName, "numberReady"));
    if (!ready) return false;
    auto desired = runner.RunCommand(
        "kubectl", StatusField("daemonset", kNodeAgentName, "desiredNumberScheduled"));
    if (!desired) return false;
    std::string_view readyText = text::TrimSpace(*ready), desiredText = text::TrimSpace(*desired);
    if (readyText.empty() || desiredText.empty() || readyText != desiredText || readyText == "0")
      return false;
    out.Out("\nDaemonSet ready: " + std::string(readyText) + "/" + std::string(desiredText) +
            " pods\n");
    return true;
  };
  // A DaemonSet that never gets ready is not an error of its own: the cluster agent may still
  // come up, and only its time-out is reported. The next heading then continues the dot line.
  PollUntilReady(out, platform_.sleeper, daemonSetReady);

  out.Out("Waiting for cluster-agent Deployment to be ready...\n");
  auto clusterAgentReady = [&] {
    auto replicas =
        runner.RunCommand("kubectl", StatusField("deployment", kClusterAgentName, "readyReplicas"));
    if (!replicas || text::TrimSpace(*replicas) != "1") return false;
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
