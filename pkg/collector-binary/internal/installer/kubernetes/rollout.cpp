#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/early_stop.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/phase_wait.hpp"
#include "installer/kubernetes/pod_reading.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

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
  return Fail("kubectl's answer is not " + std::to_string(count) + " counts: \"" + Shown(output) +
              "\"");
}

const std::string kFailureFound = "a definite failure was found";

constexpr const char* kDaemonSetFields =
    "{.metadata.generation} {.status.observedGeneration} {.status.desiredNumberScheduled} "
    "{.status.updatedNumberScheduled} {.status.numberReady}";
constexpr const char* kDeploymentFields =
    "{.metadata.generation} {.status.observedGeneration} {.status.updatedReplicas} "
    "{.status.readyReplicas}";

// The same fields, followed: kubectl prints them at once and again at every change, a line each.
std::vector<std::string> WatchFields(const char* kind, const char* name, const char* jsonpath) {
  std::vector<std::string> args = Fields(kind, name, (std::string(jsonpath) + "{\"\\n\"}").c_str());
  args.insert(args.begin() + 5, "--watch");
  return args;
}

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

Result<DaemonSetReading> ParseDaemonSetReading(std::string_view answer) {
  auto f = SplitCounts(answer, 5);
  if (!f) return std::unexpected(f.error());
  return DaemonSetReading{(*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4]};
}

Result<DeploymentReading> ParseDeploymentReading(std::string_view answer) {
  auto f = SplitCounts(answer, 4);
  if (!f) return std::unexpected(f.error());
  return DeploymentReading{(*f)[0], (*f)[1], (*f)[2], (*f)[3]};
}

Result<DaemonSetReading> ReadDaemonSet(CommandRunner& runner) {
  auto output = runner.RunCommand("kubectl", Fields("daemonset", kNodeAgentName, kDaemonSetFields));
  if (!output) return std::unexpected(output.error());
  return ParseDaemonSetReading(*output);
}

Result<DeploymentReading> ReadDeployment(CommandRunner& runner) {
  auto output =
      runner.RunCommand("kubectl", Fields("deployment", kClusterAgentName, kDeploymentFields));
  if (!output) return std::unexpected(output.error());
  return ParseDeploymentReading(*output);
}

std::vector<std::string> DaemonSetWatchArgs() {
  return WatchFields("daemonset", kNodeAgentName, kDaemonSetFields);
}

std::vector<std::string> DeploymentWatchArgs() {
  return WatchFields("deployment", kClusterAgentName, kDeploymentFields);
}

RolloutSeen KubernetesInstaller::waitForRollout(const PreflightSeen& preflight) {
  RolloutSeen seen;
  DaemonSetReading& daemonSet = seen.last.daemonSet;
  DeploymentReading& deployment = seen.last.deployment;
  Output& out = platform_.out;
  CommandRunner& runner = platform_.runner;
  // Pods refused by admission never exist, so when the pre-flight foresaw the refusal one
  // sighting of it settles the matter; anything else must show twice.
  const int failuresToStop = preflight.podSecurityWarned ? 1 : 2;
  std::chrono::nanoseconds waited{0};
  // Right after the apply, once per workload: the generation it made, below which a reading
  // describes the revision being replaced (a watch may first show that one ready), and its time,
  // before which events (an earlier install's) say nothing about this run. Each judgement's
  // reading is kept, so the one that finds a failure is handed on.
  const AppliedWorkload nodeAgentApplied = ReadApplied(runner, AgentPart::kNodeAgent);
  const AppliedWorkload clusterAgentApplied = ReadApplied(runner, AgentPart::kClusterAgent);
  auto judge = [&](AgentPart part, const AppliedWorkload& applied) {
    PodReading reading(&platform_.sleeper);
    bool fails = JudgeReading(runner, reading, part, applied.at);
    seen.judged = std::move(reading);
    return fails;
  };

  // Whether a reading shows the workload ready, kept as its last one and said when it does. A
  // failed run, or a line that is no reading, is simply not ready yet; a reading of a generation
  // older than the applied one is passed over.
  auto readyInto = [&out](auto& last, const AppliedWorkload& applied) {
    return [&out, &last, &applied](const auto& reading) {
      if (!reading) return false;
      if (applied.generation && reading->generation && *reading->generation < *applied.generation)
        return false;
      last = *reading;
      if (!reading->Ready()) return false;
      out.Out("\n" + ReadinessLine(*reading) + "\n");
      return true;
    };
  };

  out.Out("Waiting for DaemonSet to be ready...\n");
  auto daemonSetReady = readyInto(daemonSet, nodeAgentApplied);
  PhaseFollow nodeAgent{
      DaemonSetWatchArgs(),
      [&](std::string_view line) { return daemonSetReady(ParseDaemonSetReading(line)); },
      [&] { return daemonSetReady(ReadDaemonSet(runner)); },
      [&] { return judge(AgentPart::kNodeAgent, nodeAgentApplied); }};
  PhaseEnd phase1 = FollowPhase(runner, out, platform_.sleeper, config_.WaitLimit, nodeAgent,
                                failuresToStop, waited);
  const std::string pods =
      CountText(daemonSet.ready) + "/" + CountText(daemonSet.desired) + " pods";
  if (phase1 == PhaseEnd::kFailed) {
    seen.definiteFailure = true;
    out.Out("\n" + ReadinessLine(daemonSet) + " after " + std::to_string(WholeSeconds(waited)) +
            "s: " + kFailureFound + "\n");
    return seen;
  }
  // A DaemonSet that never gets ready is not an error of its own: the cluster agent may still
  // come up.
  if (!out.AllWritten()) return seen;
  if (phase1 == PhaseEnd::kTimedOut)
    out.Out("\nDaemonSet not ready after " + std::to_string(WholeSeconds(config_.WaitLimit)) +
            "s: " + pods + "\n");

  out.Out("Waiting for cluster-agent Deployment to be ready...\n");
  auto clusterAgentReady = readyInto(deployment, clusterAgentApplied);
  PhaseFollow clusterAgent{
      DeploymentWatchArgs(),
      [&](std::string_view line) { return clusterAgentReady(ParseDeploymentReading(line)); },
      [&] { return clusterAgentReady(ReadDeployment(runner)); },
      [&] { return judge(AgentPart::kClusterAgent, clusterAgentApplied); }};
  PhaseEnd phase2 = FollowPhase(runner, out, platform_.sleeper, config_.WaitLimit, clusterAgent,
                                failuresToStop, waited);
  if (phase2 == PhaseEnd::kFailed) {
    seen.definiteFailure = true;
    out.Out("\n" + ReadinessLine(deployment) + " after " + std::to_string(WholeSeconds(waited)) +
            "s: " + kFailureFound + "\n");
  } else if (phase2 == PhaseEnd::kTimedOut) {
    out.Out("\n");
  }
  return seen;
}

}  // namespace installer
