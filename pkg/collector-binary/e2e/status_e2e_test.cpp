#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "testsupport/expected_report.hpp"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kBanner = "[INFO] Zandrel K8s Agent v1.0.0\n" + std::string(50, '=') + "\n\n";
const std::string kReport =
    testsupport::ExpectedStatusReport(kFakeListings[0], kFakeListings[1], kFakeListings[2]);
const std::string kDataFlow =
    "\n" + std::string(50, '=') + "\nData flow\n" + std::string(50, '=') + "\n\n" + kFakeDataFlow;
const std::string kTestdata = ZKA_TESTDATA;

std::vector<std::vector<std::string>> ArgsOf(const std::vector<KubectlCall>& calls) {
  std::vector<std::vector<std::string>> args;
  for (const auto& call : calls) args.push_back(call.args);
  return args;
}

// What the fake's installed agent, by an earlier version without the record, says of itself.
const std::string kInstalledLine =
    "Installed: by an earlier version (no record); gateway gw.example:4318; unit u1; cluster name "
    "test-cluster\n";

TEST_F(E2ETest, StatusOfAReadyAgentNeedsNoGatewayAndWaitsForNothing) {
  auto result = Run({"--status"});

  EXPECT_EQ(result.out, kBanner + kInstalledLine +
                            "DaemonSet ready: 2/2 pods\n"
                            "Cluster-agent Deployment ready: 1/1\n" +
                            kDataFlow + kReport);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Calls().size(), 9u);
}

TEST_F(E2ETest, StatusOfAnAgentWhoseSendsFailEndsWithStatus3) {
  const std::string failing = scratch.Write(
      "failing.txt", "otelcol_exporter_send_failed_log_records_total{exporter=\"otlphttp\"} 7\n");
  auto result = Run({"--status"}, {{"FAKE_METRICS", failing}});

  EXPECT_THAT(result.out,
              testing::HasSubstr(
                  "  zdr-k8s-agent-abcde                node-1  0/0                        0/7   "
                  "                   -\n"
                  "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: 0 metric points and 7 log records "
                  "failed to send, none sent: kubectl logs -n zandrel-collector-agent "
                  "zdr-k8s-cluster-agent-5c7d9-x2k4p -c zdr-k8s-cluster-agent shows why\n"));
  EXPECT_EQ(result.err,
            "[ERROR] Agent running but its data does not reach the gateway: see above\n");
  EXPECT_EQ(result.exitCode, 3);
}

TEST_F(E2ETest, StatusOfAFailingAgentEndsWithTheDiagnosis) {
  auto result = Run({"--status"}, {{"FAKE_DAEMONSET", "2 2 2 2 1"},
                                   {"FAKE_PODS", kTestdata + "/pods_crashloop.tsv"},
                                   {"FAKE_LOG", kTestdata + "/log_unmatched.txt"}});

  EXPECT_EQ(result.out, kBanner + kInstalledLine +
                            "DaemonSet not ready: 1/2 pods\n"
                            "Cluster-agent Deployment ready: 1/1\n" +
                            kDataFlow + kReport +
                            testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 3);

  const std::string ns = "zandrel-collector-agent";
  auto calls = ArgsOf(Calls());
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_THAT(calls[2], ElementsAreArray(installer::InstalledAgentArgs()));
  EXPECT_THAT(calls[9], ElementsAreArray(installer::AgentPodsArgs()));
  EXPECT_THAT(calls[10], ElementsAre("logs", "-n", ns, "-c", "zdr-k8s-agent", "--tail=50",
                                     "--previous", "--", "zdr-k8s-agent-7xk2p"));
  EXPECT_THAT(calls[11], ElementsAreArray(installer::WarningEventsArgs()));
  EXPECT_THAT(calls[12], ElementsAreArray(installer::NodesArgs()));
}

TEST_F(E2ETest, StatusOfAnAgentNeverInstalled) {
  auto result = Run({"--status"}, {{"FAKE_NOT_INSTALLED", "1"}});

  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err,
            "Error from server (NotFound): daemonsets.apps \"zdr-k8s-agent\" not found\n"
            "[ERROR] Status failed: the agent is not installed in this cluster\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(E2ETest, StatusWithoutKubectl) {
  std::filesystem::remove(bin + "/kubectl");
  auto result = Run({"--status"}, {{"PATH", bin}});

  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err,
            "[ERROR] Status failed: exec: \"kubectl\": executable file not found in $PATH\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST_F(E2ETest, StatusAsJsonIsTheOnlyThingOnStandardOutput) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string out, err;
    int status;
  };
  const std::string failing = scratch.Write(
      "failing.txt", "otelcol_exporter_send_failed_log_records_total{exporter=\"otlphttp\"} 7\n");
  // Both agent pods as the fake lists them, with the counters read from each.
  auto dataFlow = [](const std::string& counters) {
    std::string rows;
    for (const char* pod : {"zdr-k8s-cluster-agent-5c7d9-x2k4p", "zdr-k8s-agent-abcde"})
      rows += std::string(rows.empty() ? "" : ",\n") + "    {\n" + counters +
              "      \"node\": \"node-1\",\n      \"pod\": \"" + pod + "\"\n    }";
    return "  \"dataFlow\": [\n" + rows + "\n  ],\n";
  };
  const std::string sending = dataFlow(
      "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": 40,\n"
      "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": 120,\n");
  const std::string readyWorkloads =
      "{\n  \"daemonSet\": {\n    \"desired\": 2,\n    \"ready\": true,\n    \"readyPods\": 2,\n"
      "    \"updated\": 2\n  },\n";
  const std::string readyDeployment =
      "  \"deployment\": {\n    \"ready\": true,\n"
      "    \"readyReplicas\": 1,\n    \"updated\": 1\n  },\n";
  const std::string installed =
      "  \"installed\": {\n    \"at\": null,\n    \"by\": null,\n"
      "    \"clusterName\": \"test-cluster\",\n    \"gateway\": \"gw.example:4318\",\n"
      "    \"settings\": null,\n    \"unit\": \"u1\"\n  },\n";
  const Case cases[] = {
      {{},
       readyWorkloads + sending + readyDeployment + "  \"findings\": [],\n" + installed +
           "  \"status\": 0\n}\n",
       kBanner,
       0},
      // kubectl leaves out a count that is zero: null, not 0.
      {{{"FAKE_DAEMONSET", "1 1 2 2"}},
       "{\n  \"daemonSet\": {\n    \"desired\": 2,\n    \"ready\": false,\n"
       "    \"readyPods\": null,\n    \"updated\": 2\n  },\n" +
           sending + readyDeployment +
           "  \"findings\": [\n    {\n      \"definite\": false,\n"
           "      \"hint\": \"the agent may still be starting; check again with --status\",\n"
           "      \"what\": \"no failing pod found\"\n    }\n  ],\n" +
           installed + "  \"status\": 3\n}\n",
       kBanner,
       3},
      // Ready, but the pods fail without sending: a counter not exposed is null.
      {{{"FAKE_METRICS", failing}, {"FAKE_LOG", failing}},
       readyWorkloads +
           dataFlow("      \"logRecordsFailed\": 7,\n      \"logRecordsSent\": null,\n"
                    "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": null,\n") +
           readyDeployment + "  \"findings\": [],\n" + installed + "  \"status\": 3\n}\n",
       kBanner + "[ERROR] Agent running but its data does not reach the gateway: see above\n",
       3},
      {{{"FAKE_NOT_INSTALLED", "1"}},
       "{\n  \"daemonSet\": null,\n  \"dataFlow\": [],\n  \"deployment\": null,\n"
       "  \"error\": \"the agent is not installed in this cluster\",\n  \"findings\": [],\n"
       "  \"installed\": null,\n  \"status\": 1\n}\n",
       kBanner + "Error from server (NotFound): daemonsets.apps \"zdr-k8s-agent\" not found\n"
                 "[ERROR] Status failed: the agent is not installed in this cluster\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto result = Run({"--status", "-o", "json"}, c.vars);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.status);
    // The report's kubectl tables are not run.
    for (const auto& call : Calls()) EXPECT_NE(call.args.back(), "wide");
  }
}

TEST_F(E2ETest, ChosenContextReachesEveryKubectlRunAndNamesTheCluster) {
  auto result = Run({"--gateway", "gw", "--ou", "u", "--token", "t", "--context", "prod 1"},
                    {{"FAKE_CONTEXTS", "other prod 1"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::HasSubstr("Cluster name from --context: prod 1\n"));
  EXPECT_THAT(result.out,
              ::testing::HasSubstr("    zandrel-k8s-agent --uninstall --context 'prod 1'\n"));
  auto calls = ArgsOf(Calls());
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls[0],
              ElementsAre("--context", "prod 1", "config", "get-contexts", "prod 1", "-o", "name"));
  for (const auto& args : calls) {
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], "--context");
    EXPECT_EQ(args[1], "prod 1");
    EXPECT_NE(args[2], "current-context");
  }
}

TEST_F(E2ETest, ContextTheKubeconfigLacksStopsTheRunBeforeAnyChange) {
  for (const char* mode : {"--status", "--uninstall"}) {
    SCOPED_TRACE(mode);
    auto result = Run({mode, "--context", "prdo"}, {{"FAKE_CONTEXTS", "prod"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, ::testing::EndsWith(" failed: context \"prdo\" is not in the "
                                                "kubeconfig\n"));
    // The look-up is the only kubectl run.
    EXPECT_THAT(ArgsOf(Calls()).back(),
                ElementsAre("--context", "prdo", "config", "get-contexts", "prdo", "-o", "name"));
    EXPECT_EQ(Calls().size(), std::string(mode) == "--status" ? 1u : 2u);
  }
}

}  // namespace
}  // namespace e2e
