/*
 * Checks the pod and node rules on readings built in memory, with no command run. The first test
 * takes one crashing pod from the choice of logs to the findings. The second takes two tainted
 * nodes from the choice of the pod whose tolerations are read to the findings, with CrashingAgent
 * as that pod.
 */
#include "installer/kubernetes/diagnosis_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"

namespace installer {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Whats(const Diagnosis& diagnosis) {
  std::vector<std::string> whats;
  for (const Finding& finding : diagnosis.findings) whats.push_back(finding.what);
  return whats;
}

// Fails on two counts, the waiting reason and the last exit code 1, while ReasonOf picks
// CrashLoopBackOff. With restarts above 0, LogsToRead asks for the previous run's log.
AgentPod CrashingAgent() {
  ContainerStatus status;
  status.name = kNodeAgentName;
  status.restarts = 2;
  status.waitingReason = "CrashLoopBackOff";
  status.endedBefore = true;
  status.lastReason = "Error";
  status.lastCode = 1;
  AgentPod pod;
  pod.name = "zdr-k8s-agent-a1";
  pod.node = "worker-1";
  pod.app = kNodeAgentName;
  pod.containers = {status};
  return pod;
}

// The rules judge readings handed to them: the log of the last run, or none when it could not be
// read, which leaves the pod's own finding.
TEST(DiagnosisRules, JudgePodsByTheLogsHandedToThem) {
  const std::vector<AgentPod> pods = {CrashingAgent()};
  EXPECT_THAT(LogsToRead(pods),
              ElementsAre(LogToRead{"zdr-k8s-agent-a1", kNodeAgentName, /*previous=*/true}));
  const std::string podFinding =
      "pod zdr-k8s-agent-a1 on node worker-1, container zdr-k8s-agent: CrashLoopBackOff, "
      "restarted 2 times, last ended with Error (exit code 1)";

  Diagnosis matched;
  DiagnosePods(pods, {"starting\nlookup gw on 10.0.0.10:53: no such host\n"}, matched);
  EXPECT_THAT(Whats(matched),
              ElementsAre(podFinding,
                          "log of pod zdr-k8s-agent-a1: \"lookup gw on 10.0.0.10:53: no such "
                          "host\""));
  EXPECT_TRUE(matched.definiteFailure);

  // A null log skips MatchLog and the last-line quote, but the container still fails by its
  // status, so definiteFailure does not depend on the log.
  Diagnosis unread;
  DiagnosePods(pods, {std::nullopt}, unread);
  EXPECT_THAT(Whats(unread), ElementsAre(podFinding));
  EXPECT_TRUE(unread.definiteFailure);
}

TEST(DiagnosisRules, JudgeNodesByTheTolerationsHandedToThem) {
  const std::vector<NodeTaints> nodes = {{"n1", {{"dedicated", "gpu", "NoSchedule"}}},
                                         {"n2", {{"note", "", "PreferNoSchedule"}}}};
  const std::vector<AgentPod> pods = {CrashingAgent()};
  // One pod wanted for two nodes, one of them tainted with NoSchedule, means a node may lack an
  // agent, so a node agent pod is picked.
  EXPECT_EQ(TolerationsPod(nodes, "1", &pods), &pods[0]);
  EXPECT_EQ(TolerationsPod(nodes, "2", &pods), nullptr);  // every node has its pod
  EXPECT_EQ(TolerationsPod(nodes, "1", nullptr), nullptr);

  struct Case {
    const char* desired;
    std::optional<std::string> tolerations;
    std::vector<std::string> whats;
  };
  // An empty desired count does not parse, so the taints alone decide; "2" for two nodes returns
  // before any taint is looked at.
  const Case cases[] = {
      {"1", "[]", {"nodes with taints the agent does not tolerate: n1 (dedicated)"}},
      {"", "[]", {"nodes with taints the agent does not tolerate: n1 (dedicated)"}},
      {"2", "[]", {}},
      {"1", R"([{"key":"dedicated","operator":"Equal","value":"gpu","effect":"NoSchedule"}])", {}},
      // Unread: what the manifest gives the agent (every NoSchedule and NoExecute taint).
      {"1", std::nullopt, {}},
      {"1", "not json", {}},
  };
  for (const Case& c : cases) {
    Diagnosis diagnosis;
    DiagnoseNodes(nodes, c.desired, c.tolerations, diagnosis);
    EXPECT_EQ(Whats(diagnosis), c.whats) << c.desired << " " << c.tolerations.value_or("(null)");
  }
}

}  // namespace
}  // namespace installer
