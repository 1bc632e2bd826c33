#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/early_stop.hpp"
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

// From this attempt on, and then at every such attempt, a phase that is not ready yet has its
// pods and events judged.
constexpr int kJudgeEvery = 3;

enum class PollEnd { kReady, kTimedOut, kFailed };

// Asks until the sleeps add up to the limit (kubectl's own time is not counted); every "no"
// prints a dot (no line end, so the dots of one phase share a line) and sleeps. Every
// kJudgeEvery-th "no" first asks judge whether a definite failure shows; failuresToStop such
// answers in a row end the poll at once, without a dot. waited gets the time slept. A failed
// write ends the poll at once, as the run stops then.
PollEnd PollUntilReady(Output& out, Sleeper& sleeper, std::chrono::nanoseconds limit,
                       const std::function<bool()>& attempt, const std::function<bool()>& judge,
                       int failuresToStop, std::chrono::nanoseconds& waited) {
  int failuresInARow = 0;
  for (waited = std::chrono::nanoseconds{0}; waited < limit; waited += kPollInterval) {
    if (!out.AllWritten()) return PollEnd::kTimedOut;
    if (attempt()) return PollEnd::kReady;
    const auto attempts = waited / kPollInterval + 1;
    if (attempts % kJudgeEvery == 0) {
      failuresInARow = judge() ? failuresInARow + 1 : 0;
      if (failuresInARow >= failuresToStop) return PollEnd::kFailed;
    }
    out.Out(".");
    sleeper.Sleep(kPollInterval);
  }
  return PollEnd::kTimedOut;
}

const std::string kFailureFound = "a definite failure was found";

}  // namespace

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

std::string CountText(const Count& count) { return std::to_string(count.value_or(0)); }

bool DaemonSetReading::Ready() const {
  // An observed generation behind the object's own means the counts still describe the
  // previous revision (a re-install rolls the pods), however ready those pods are.
  return generation && generation == observedGeneration && desired && desired == updated &&
         desired == ready && *ready != 0;
}

std::string DaemonSetReading::DesiredPods() const {
  return desired ? std::to_string(*desired) : "";
}

std::string ReadinessLine(const DaemonSetReading& reading) {
  return std::string(reading.Ready() ? "DaemonSet ready: " : "DaemonSet not ready: ") +
         CountText(reading.ready) + "/" + CountText(reading.desired) + " pods";
}

std::string ReadinessLine(const DeploymentReading& reading) {
  return reading.Ready() ? std::string("Cluster-agent Deployment ready: 1/1")
                         : "Cluster-agent Deployment not ready: " + CountText(reading.ready) + "/1";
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

RolloutSeen KubernetesInstaller::waitForDaemonSet() {
  RolloutSeen seen;
  DaemonSetReading& daemonSet = seen.last.daemonSet;
  DeploymentReading& deployment = seen.last.deployment;
  Output& out = platform_.out;
  CommandRunner& runner = platform_.runner;
  // Pods refused by admission never exist, so when the pre-flight foresaw the refusal one
  // sighting of it settles the matter; anything else must show twice.
  const int failuresToStop = podSecurityWarned_ ? 1 : 2;
  std::chrono::nanoseconds waited{0};

  out.Out("Waiting for DaemonSet to be ready...\n");
  // A failed run is simply not ready yet.
  auto daemonSetReady = [&] {
    auto reading = ReadDaemonSet(runner);
    if (!reading) return false;
    daemonSet = *reading;
    if (!reading->Ready()) return false;
    out.Out("\n" + ReadinessLine(*reading) + "\n");
    return true;
  };
  // Events from before this run's apply (an earlier install's) say nothing about it: the apply's
  // time is read once, at the first judgement.
  std::optional<std::optional<ClusterTime>> nodeAgentApplied, clusterAgentApplied;
  auto nodeAgentFails = [&] {
    if (!nodeAgentApplied) nodeAgentApplied = ReadApplyTime(runner, AgentPart::kNodeAgent);
    return ReadEarlyStop(runner, AgentPart::kNodeAgent, *nodeAgentApplied);
  };
  PollEnd phase1 = PollUntilReady(out, platform_.sleeper, config_.WaitLimit, daemonSetReady,
                                  nodeAgentFails, failuresToStop, waited);
  const std::string pods =
      CountText(daemonSet.ready) + "/" + CountText(daemonSet.desired) + " pods";
  if (phase1 == PollEnd::kFailed) {
    seen.definiteFailure = true;
    out.Out("\n" + ReadinessLine(daemonSet) + " after " + std::to_string(WholeSeconds(waited)) +
            "s: " + kFailureFound + "\n");
    return seen;
  }
  // A DaemonSet that never gets ready is not an error of its own: the cluster agent may still
  // come up.
  if (!out.AllWritten()) return seen;
  if (phase1 == PollEnd::kTimedOut)
    out.Out("\nDaemonSet not ready after " + std::to_string(WholeSeconds(config_.WaitLimit)) +
            "s: " + pods + "\n");

  out.Out("Waiting for cluster-agent Deployment to be ready...\n");
  auto clusterAgentReady = [&] {
    auto reading = ReadDeployment(runner);
    if (!reading) return false;
    deployment = *reading;
    if (!reading->Ready()) return false;
    out.Out("\n" + ReadinessLine(*reading) + "\n");
    return true;
  };
  auto clusterAgentFails = [&] {
    if (!clusterAgentApplied) clusterAgentApplied = ReadApplyTime(runner, AgentPart::kClusterAgent);
    return ReadEarlyStop(runner, AgentPart::kClusterAgent, *clusterAgentApplied);
  };
  PollEnd phase2 = PollUntilReady(out, platform_.sleeper, config_.WaitLimit, clusterAgentReady,
                                  clusterAgentFails, failuresToStop, waited);
  if (phase2 == PollEnd::kFailed) {
    seen.definiteFailure = true;
    out.Out("\n" + ReadinessLine(deployment) + " after " + std::to_string(WholeSeconds(waited)) +
            "s: " + kFailureFound + "\n");
  } else if (phase2 == PollEnd::kTimedOut) {
    out.Out("\n");
  }
  return seen;
}

}  // namespace installer
