#include "zandrel-k8s-agent/status_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace app {
namespace {

// What the end-to-end tests do not reach: counters that are not whole, not finite or too large
// for an exact integer, a pod read over a window with a finding, and an installed agent with
// its record.
TEST(StatusJsonTest, CountersAndTheInstalledAgentsRecord) {
  installer::DataFlow flow;
  installer::PodDataFlow pod;
  pod.name = "zdr-k8s-agent-abcde";
  pod.node = "node-1";
  pod.counters.metricPointsSent = 1.5;
  pod.counters.metricPointsFailed = std::numeric_limits<double>::quiet_NaN();
  pod.counters.logRecordsSent = 1e16;
  pod.counters.logRecordsFailed = std::numeric_limits<double>::infinity();
  pod.counters.kubeletScraped = 9007199254740.0;
  pod.counters.kubeletErrored = -0.0;
  flow.pods.push_back(pod);
  // A pod read twice, 45 s apart, whose queue fills while it sends.
  installer::PodDataFlow windowed;
  windowed.name = "zdr-k8s-cluster-agent-5c7d9-x2k4p";
  windowed.node = "node-2";
  windowed.before.emplace();
  windowed.before->metricPointsSent = 1200;
  windowed.before->logRecordsSent = 40;
  windowed.counters = *windowed.before;
  windowed.counters.metricPointsSent = 1320;
  windowed.counters.metricPointsFailed = 3;
  windowed.window = std::chrono::milliseconds(45200);
  windowed.verdict = installer::DataVerdict::kSending;
  windowed.notes = {{"queue", "the sending queue is filling (1900 of 2000)"}};
  flow.pods.push_back(windowed);
  installer::InstalledAgent agent{.found = true,
                                  .installedBy = "zandrel-k8s-agent v1.2.3",
                                  .installedAt = "2026-01-02T03:04:05Z",
                                  .settings = installer::RecordedSettings{},
                                  .gateway = "gw.example",
                                  .unit = "u1",
                                  .clusterName = "c1"};
  agent.settings->settings.proxy = "http://user@proxy.corp:3128";
  agent.settings->settings.agentMemory = "1Gi";
  agent.settings->proxyHadPassword = true;
  const installer::Result<installer::InstalledAgent> installed = agent;

  EXPECT_EQ(
      StatusText(StatusObject(0, "", nullptr, &flow, nullptr, &installed), StatusFormat::kJson),
      "{\n  \"daemonSet\": null,\n  \"dataFlow\": [\n    {\n      \"change\": null,\n"
      "      \"kubeletMetricsErrored\": 0,\n"
      "      \"kubeletMetricsScraped\": 9007199254740,\n"
      "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": 1e+16,\n"
      "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": 1.5,\n"
      "      \"missing\": [],\n      \"node\": \"node-1\",\n"
      "      \"pod\": \"zdr-k8s-agent-abcde\",\n      \"window\": null\n    },\n"
      "    {\n      \"change\": {\n        \"kubeletMetricsErrored\": 0,\n"
      "        \"kubeletMetricsScraped\": 0,\n        \"logRecordsFailed\": 0,\n"
      "        \"logRecordsSent\": 0,\n        \"metricPointsFailed\": 3,\n"
      "        \"metricPointsSent\": 120\n      },\n"
      "      \"kubeletMetricsErrored\": null,\n      \"kubeletMetricsScraped\": null,\n"
      "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": 40,\n"
      "      \"metricPointsFailed\": 3,\n      \"metricPointsSent\": 1320,\n"
      "      \"missing\": [],\n      \"node\": \"node-2\",\n"
      "      \"pod\": \"zdr-k8s-cluster-agent-5c7d9-x2k4p\",\n      \"window\": 45\n"
      "    }\n  ],\n"
      "  \"deployment\": null,\n  \"findings\": [\n    {\n      \"definite\": false,\n"
      "      \"hint\": \"\",\n      \"what\": \"pod zdr-k8s-cluster-agent-5c7d9-x2k4p: the "
      "sending queue is filling (1900 of 2000)\"\n    }\n  ],\n  \"installed\": {\n"
      "    \"at\": \"2026-01-02T03:04:05Z\",\n    \"by\": \"zandrel-k8s-agent v1.2.3\",\n"
      "    \"clusterName\": \"c1\",\n    \"gateway\": \"gw.example\",\n"
      "    \"settings\": {\n      \"agent-memory\": \"1Gi\",\n"
      "      \"proxy\": \"http://user@proxy.corp:3128\",\n"
      "      \"proxy-password\": true\n    },\n    \"unit\": \"u1\"\n  },\n"
      "  \"status\": 0,\n  \"token\": null\n}\n");
}

}  // namespace
}  // namespace app
