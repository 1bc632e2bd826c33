#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

constexpr std::chrono::seconds kPollInterval{5};
// An answer that is not a reading is shown in an error cut to this many bytes.
constexpr size_t kShownAnswerBytes = 200;

// kubectl arguments that read several fields of a workload in the agent namespace in one run,
// separated by single spaces.
std::vector<std::string> Fields(const char* kind, const char* name, const char* jsonpath) {
  return {"get", kind, name, "-n", kAgentNamespace, "-o", std::string("jsonpath=") + jsonpath};
}

// One field: empty (kubectl prints nothing for an absent one) or a decimal number in its one
// spelling (from_chars takes no sign), so that "03", "-1" and "+3" are not taken for counts.
std::optional<Count> ParseCount(std::string_view field) {
  if (field.empty()) return Count();
  if (field.size() > 1 && field.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return Count(value);
}

// The trimmed output cut at its single spaces into count fields; missing trailing fields are
// empty, and a field more, or one that is no count, fails the reading.
Result<std::vector<Count>> SplitCounts(std::string_view output, size_t count) {
  std::string_view rest = text::TrimSpace(output);
  std::vector<Count> counts;
  while (true) {
    size_t space = rest.find(' ');
    std::optional<Count> parsed = ParseCount(rest.substr(0, space));
    if (!parsed || counts.size() == count) break;
    counts.push_back(*parsed);
    if (space == std::string_view::npos) {
      counts.resize(count);
      return counts;
    }
    rest.remove_prefix(space + 1);
  }
  return Fail("kubectl's answer is not " + std::to_string(count) + " counts: \"" +
              text::ShowSafely(output, kShownAnswerBytes) + "\"");
}

// Asks until the sleeps add up to the limit (kubectl's own time is not counted); every "no"
// prints a dot (no line end, so the dots of one phase share a line) and sleeps. True as soon as
// an attempt says ready.
bool PollUntilReady(Output& out, Sleeper& sleeper, std::chrono::nanoseconds limit,
                    const std::function<bool()>& attempt) {
  for (std::chrono::nanoseconds waited{0}; waited < limit; waited += kPollInterval) {
    if (attempt()) return true;
    out.Out(".");
    sleeper.Sleep(kPollInterval);
  }
  return false;
}

}  // namespace

std::string CountText(const Count& count) { return std::to_string(count.value_or(0)); }

bool DaemonSetReading::Ready() const {
  // An observed generation behind the object's own means the counts still describe the
  // previous revision (a re-install rolls the pods), however ready those pods are.
  return generation && generation == observedGeneration && desired && desired == updated &&
         desired == ready && *ready != 0;
}

bool DeploymentReading::Ready() const {
  return generation && generation == observedGeneration && updated == 1u && ready == 1u;
}

Result<DaemonSetReading> ReadDaemonSet(CommandRunner& runner) {
  auto output = runner.RunCommand(
      "kubectl", Fields("daemonset", kNodeAgentName,
                        "{.metadata.generation} {.status.observedGeneration} "
                        "{.status.desiredNumberScheduled} {.status.updatedNumberScheduled} "
                        "{.status.numberReady}"));
  if (!output) return std::unexpected(output.error());
  auto f = SplitCounts(*output, 5);
  if (!f) return std::unexpected(f.error());
  return DaemonSetReading{(*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4]};
}

Result<DeploymentReading> ReadDeployment(CommandRunner& runner) {
  auto output =
      runner.RunCommand("kubectl", Fields("deployment", kClusterAgentName,
                                          "{.metadata.generation} {.status.observedGeneration} "
                                          "{.status.updatedReplicas} {.status.readyReplicas}"));
  if (!output) return std::unexpected(output.error());
  auto f = SplitCounts(*output, 4);
  if (!f) return std::unexpected(f.error());
  return DeploymentReading{(*f)[0], (*f)[1], (*f)[2], (*f)[3]};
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
    seen.desiredPods = reading->desired ? std::to_string(*reading->desired) : "";
    if (!reading->Ready()) return false;
    out.Out("\nDaemonSet ready: " + CountText(reading->ready) + "/" + CountText(reading->desired) +
            " pods\n");
    return true;
  };
  // A DaemonSet that never gets ready is not an error of its own: the cluster agent may still
  // come up, and only its time-out is reported. The next heading then continues the dot line.
  seen.daemonSetReady = PollUntilReady(out, platform_.sleeper, config_.WaitLimit, daemonSetReady);

  out.Out("Waiting for cluster-agent Deployment to be ready...\n");
  auto clusterAgentReady = [&] {
    auto reading = ReadDeployment(runner);
    if (!reading || !reading->Ready()) return false;
    out.Out("\nCluster-agent Deployment ready: 1/1\n");
    return true;
  };
  if (PollUntilReady(out, platform_.sleeper, config_.WaitLimit, clusterAgentReady)) return {};
  out.Out("\n");
  return Fail("not fully ready after " + std::to_string(WholeSeconds(config_.WaitLimit)) + "s");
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
  std::string uninstall = "    zandrel-k8s-agent --uninstall";
  if (!config_.Kubeconfig.empty())
    uninstall += " --kubeconfig " + text::ShellQuote(config_.Kubeconfig);
  if (!config_.Context.empty()) uninstall += " --context " + text::ShellQuote(config_.Context);
  out.Out(uninstall + "\n");
  out.Out("    kubectl delete namespace " + ns + "\n");
  // The namespace does not hold the cluster-wide access objects; without this line they would
  // stay bound after the operator believes the agent is gone.
  out.Out("    kubectl delete clusterrole,clusterrolebinding " + nodeAgent + "\n");
  out.Out("\n");
}

}  // namespace installer
