#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/kubernetes/cluster_reads.hpp"
#include "testsupport/expected_report.hpp"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kBanner = "[INFO] Zandrel K8s Agent v1.0.0\n" + std::string(50, '=') + "\n\n";
const std::string kReport =
    testsupport::ExpectedStatusReport(kFakeListings[0], kFakeListings[1], kFakeListings[2]);
const std::string kDataFlow =
    "\n" + std::string(50, '=') + "\nData flow\n" + std::string(50, '=') +
    "\n\n"
    "  POD                                NODE    METRIC POINTS SENT/FAILED  LOG RECORDS "
    "SENT/FAILED  QUEUE\n"
    "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1  120/0                      40/0                 "
    "    0/1000\n"
    "  zdr-k8s-agent-abcde                node-1  120/0                      40/0                 "
    "    0/1000\n"
    "Data reaches the gateway: 2 of 2 agents read are sending\n";
const std::string kTestdata = ZKA_TESTDATA;

std::vector<std::vector<std::string>> ArgsOf(const std::vector<KubectlCall>& calls) {
  std::vector<std::vector<std::string>> args;
  for (const auto& call : calls) args.push_back(call.args);
  return args;
}

TEST_F(E2ETest, StatusOfAReadyAgentNeedsNoGatewayAndWaitsForNothing) {
  auto result = Run({"--status"});

  EXPECT_EQ(result.out, kBanner +
                            "DaemonSet ready: 2/2 pods\n"
                            "Cluster-agent Deployment ready: 1/1\n" +
                            kDataFlow + kReport);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Calls().size(), 8u);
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

  EXPECT_EQ(result.out, kBanner +
                            "DaemonSet not ready: 1/2 pods\n"
                            "Cluster-agent Deployment ready: 1/1\n" +
                            kDataFlow + kReport +
                            testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 3);

  const std::string ns = "zandrel-collector-agent";
  auto calls = ArgsOf(Calls());
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_THAT(calls[8], ElementsAreArray(installer::AgentPodsArgs()));
  EXPECT_THAT(calls[9], ElementsAre("logs", "-n", ns, "-c", "zdr-k8s-agent", "--tail=50",
                                    "--previous", "--", "zdr-k8s-agent-7xk2p"));
  EXPECT_THAT(calls[10], ElementsAreArray(installer::WarningEventsArgs()));
  EXPECT_THAT(calls[11], ElementsAreArray(installer::NodesArgs()));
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
