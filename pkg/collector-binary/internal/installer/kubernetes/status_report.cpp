#include <optional>
#include <string>
#include <string_view>

#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/pod_reading.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "installer/kubernetes/uninstall.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Past this many pods the report lists only those not ready, at most kMostUnreadyPods of them.
constexpr std::uint64_t kMostListedPods = 50;
constexpr size_t kMostUnreadyPods = 20;
// kubectl's wide pod listing is about this wide; a terminal narrower gets the plain one.
constexpr size_t kWideListingColumns = 120;

// What keeps a pod from being ready, told by its first container that is not.
std::string PodState(const AgentPod& pod) {
  for (const ContainerStatus& c : pod.containers) {
    if (c.ready) continue;
    if (!c.waitingReason.empty()) return Shown(c.waitingReason);
    if (c.stopped) return "terminated: " + Shown(c.stoppedReason);
    return "running, not ready";
  }
  return pod.containers.empty() ? "pending" : "running, not ready";
}

// The agent pods that are not ready, one line each, then how many are.
std::string UnreadyPods(CommandRunner& runner, PodReading& reading) {
  const std::string all = "all of them: " + PrintedCommand("kubectl", runner.Printed()) +
                          " get pods -n " + kAgentNamespace + " -o wide\n";
  const auto& pods = reading.Pods(runner);
  if (!pods) return "  could not list the agent's pods (" + pods.error().message + "); " + all;
  std::string lines;
  size_t ready = 0, listed = 0;
  for (const AgentPod& pod : pods->items) {
    if (pod.ready) {
      ++ready;
    } else if (++listed <= kMostUnreadyPods) {
      lines += "  " + Shown(pod.name) + " on " +
               (pod.node.empty() ? std::string("no node") : Shown(pod.node)) + ": " +
               PodState(pod) + "\n";
    }
  }
  return lines + std::to_string(ready) + " of " + std::to_string(pods->items.size()) +
         " agent pods ready; " + all;
}

}  // namespace

bool KubernetesInstaller::ReportReadsPods(std::string_view desiredPods) {
  std::optional<Count> desired = ParseCount(desiredPods);
  return desired && desired->value_or(0) > kMostListedPods;
}

void KubernetesInstaller::showStatus(std::string_view desiredPods, PodReading* reading,
                                     std::optional<std::string_view> tokenSecret) {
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
  // A table of thousands of pods would bury the rest of the report.
  if (ReportReadsPods(desiredPods)) {
    PodReading own;
    out.Out(UnreadyPods(runner, reading ? *reading : own));
  } else {
    // The wide listing's lines run past a narrower terminal, which would fold each in two.
    const size_t columns = out.TerminalColumns(Stream::kOut);
    std::vector<std::string> listing = {"get", "pods", "-n", ns, "-l", kAgentPodSelector};
    if (columns == 0 || columns >= kWideListingColumns)
      listing.insert(listing.end(), {"-o", "wide"});
    (void)runner.RunCommandWithOutput("kubectl", listing);
  }
  out.Out("\n");

  // Each names the kubeconfig and context of this run, so that pasted it reaches this cluster.
  const PrintedTarget target = runner.Printed();
  const std::string kubectl = PrintedCommand("kubectl", target);
  out.Out(separator + "\nUseful Commands\n" + separator + "\n\n");
  out.Out("  View per-node agent pods:\n");
  out.Out("    " + kubectl + " get pods -n " + ns + " -l app=" + nodeAgent + " -o wide\n");
  out.Out("\n");
  out.Out("  View cluster-agent pod:\n");
  out.Out("    " + kubectl + " get pods -n " + ns + " -l app=" + clusterAgent + "\n");
  out.Out("\n");
  out.Out("  View logs:\n");
  out.Out("    " + kubectl + " logs -n " + ns + " -l app=" + nodeAgent + " --tail=100 -f\n");
  out.Out("    " + kubectl + " logs -n " + ns + " -l app=" + clusterAgent + " --tail=100 -f\n");
  out.Out("\n");
  out.Out("  Delete deployment:\n");
  out.Out("    zandrel-k8s-agent --uninstall" + TargetOptions(target) + "\n");
  // The namespace that holds the operator's token Secret stays, and so does the Secret.
  if (tokenSecret.value_or(config_.Settings.tokenSecret).empty()) {
    out.Out("    " + kubectl + " delete namespace " + ns + "\n");
  } else {
    std::string line = "    " + kubectl;
    const auto commands = UninstallCommands(true);
    for (const std::string& arg : commands.front()) line += " " + arg;
    out.Out(line + "\n");
  }
  // The namespace does not hold the cluster-wide access objects; without this line they would
  // stay bound after the operator believes the agent is gone.
  out.Out("    " + kubectl + " delete clusterrole,clusterrolebinding " + nodeAgent + "\n");
  out.Out("\n");
}

}  // namespace installer
