#include "installer/kubernetes/cluster_reads.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/compact_lists.hpp"

namespace installer {
namespace {

// Free text with tabs and newlines that would make up a second container and a second pod, were
// it printed as it is; quoted, it stays the text of the one container it belongs to.
TEST(AgentPodsTest, FreeTextCannotForgeAnotherContainerOrPod) {
  const std::string forged =
      "x\\tc2\\ttrue\\t0\\t\\t\\trunning\\t\\t\\t\\t\\t\\nforged\\tnode\\tzdr-k8s-"
      "agent\\t\\t\\\"True\\\"";
  const std::string list = R"({"items": [{
      "metadata": {"name": "p1", "labels": {"app": "zdr-k8s-agent"},
                   "creationTimestamp": "2026-12-20T10:00:00Z"},
      "spec": {"nodeName": "worker-1"},
      "status": {"phase": "Running\t", "conditions": [{"type": "Ready", "status": "False"}],
                 "containerStatuses": [{"name": "c", "ready": false, "restartCount": 3,
                   "state": {"waiting": {"reason": ")" +
                           forged + R"(", "message": ")" + forged +
                           R"("}},
                   "lastState": {"terminated": {"reason": ")" +
                           forged + R"(", "exitCode": 2}}}]}}]})";
  Listing<AgentPod> read = ParseAgentPods(testsupport::PodLines(list));

  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.unreadable, 0u);
  const AgentPod& pod = read.items[0];
  EXPECT_EQ(pod.name, "p1");
  EXPECT_EQ(pod.phase, "Running\t");
  EXPECT_FALSE(pod.ready);
  ASSERT_EQ(pod.containers.size(), 1u);
  const std::string text =
      "x\tc2\ttrue\t0\t\t\trunning\t\t\t\t\t\nforged\tnode\tzdr-k8s-agent\t\t\"True\"";
  EXPECT_EQ(pod.containers[0].waitingReason, text);
  EXPECT_EQ(pod.containers[0].waitingMessage, text);
  EXPECT_EQ(pod.containers[0].lastReason, text);
  EXPECT_EQ(pod.containers[0].lastCode, 2);
  EXPECT_EQ(pod.containers[0].restarts, 3);
  EXPECT_FALSE(pod.containers[0].stopped);
  EXPECT_TRUE(pod.created.has_value());
}

}  // namespace
}  // namespace installer
