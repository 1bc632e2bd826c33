#include "zandrel-k8s-agent/status_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace app {
namespace {

// What the end-to-end tests do not reach: counters that are not whole, not finite or too large
// for an exact integer, and an installed agent with its record.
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
      "{\n  \"daemonSet\": null,\n  \"dataFlow\": [\n    {\n"
      "      \"kubeletMetricsErrored\": 0,\n"
      "      \"kubeletMetricsScraped\": 9007199254740,\n"
      "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": 1e+16,\n"
      "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": 1.5,\n"
      "      \"missing\": [],\n      \"node\": \"node-1\",\n"
      "      \"pod\": \"zdr-k8s-agent-abcde\"\n    }\n  ],\n"
      "  \"deployment\": null,\n  \"findings\": [],\n  \"installed\": {\n"
      "    \"at\": \"2026-01-02T03:04:05Z\",\n    \"by\": \"zandrel-k8s-agent v1.2.3\",\n"
      "    \"clusterName\": \"c1\",\n    \"gateway\": \"gw.example\",\n"
      "    \"settings\": {\n      \"agent-memory\": \"1Gi\",\n"
      "      \"proxy\": \"http://user@proxy.corp:3128\",\n"
      "      \"proxy-password\": true\n    },\n    \"unit\": \"u1\"\n  },\n"
      "  \"status\": 0,\n  \"token\": null\n}\n");
}

}  // namespace
}  // namespace app
