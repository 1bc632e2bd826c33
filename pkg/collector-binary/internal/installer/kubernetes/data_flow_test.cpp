#include "installer/kubernetes/data_flow.hpp"

#include <gmock/gmock.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/metrics_page.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::kAgentPodLines;
using testsupport::LogRead;
using testsupport::MetricsPage;
using testsupport::MetricsRead;
using testsupport::Ok;

const std::string kCluster = "zdr-k8s-cluster-agent-5c7d9-x2k4p";
const std::string kNodeA = "zdr-k8s-agent-abcde";
const std::string kNodeB = "zdr-k8s-agent-fghij";

// The listing of a healthy two-node cluster: the cluster agent and one per-node pod on each node,
// and an old per-node pod on its way out.
const std::string kTwoNodes = kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n" + kNodeA +
                              "\tnode-1\tzdr-k8s-agent\tRunning\t\n" + kNodeB +
                              "\tnode-2\tzdr-k8s-agent\tRunning\t\n"
                              "zdr-k8s-agent-old12\tnode-2\tzdr-k8s-agent\tRunning\t"
                              "2026-12-20T10:00:00Z\n";

const std::string kForbidden =
    "Error from server (Forbidden): pods \"" + kNodeA +
    "\" is forbidden: User \"jane\" cannot get resource \"pods/proxy\" in API group \"\" in the "
    "namespace \"zandrel-collector-agent\"\x1b[0m\n";

const std::string k401Log =
    "2026-12-20T10:00:05.120Z\tinfo\tservice@v0.113.0/service.go:230\tEverything is ready.\n"
    "2026-12-20T10:00:15.301Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. "
    "Dropping data.\t{\"kind\": \"exporter\", \"data_type\": \"metrics\", \"name\": \"otlphttp\", "
    "\"error\": \"not retryable error: Permanent error: rpc error: code = Unauthenticated desc = "
    "error exporting items, request to https://10.1.2.3:4318/v1/metrics responded with HTTP "
    "Status Code 401\", \"dropped_items\": 120}\n";

// The refusal as shown: the end of the line up to what matched, and the hint.
const std::string k401Shown =
    "\"... lphttp\", \"error\": \"not retryable error: Permanent error: rpc error: code = "
    "Unauthenticated desc = error exporting items, request to https://10.1.2.3:4318/v1/metrics "
    "responded with HTTP Status Code 401 ... (24 more bytes)\": the gateway refuses the token: "
    "re-run with a valid --token, which rotates it\n";

const std::string kDnsLog =
    "2026-12-20T10:00:15.301Z\tinfo\tinternal/retry_sender.go:126\tExporting failed. Will retry "
    "the request after interval.\t{\"kind\": \"exporter\", \"data_type\": \"logs\", \"name\": "
    "\"otlphttp\", \"error\": \"failed to make an HTTP request: Post "
    "\\\"https://gw.internal:4318/v1/logs\\\": dial tcp: lookup gw.internal on 10.96.0.10:53: no "
    "such host\", \"interval\": \"5.2s\"}\n";

// A kubelet scrape refused: the same words, but not the exporter's.
const std::string kKubeletLog =
    "2026-12-20T10:00:15.301Z\terror\tscraperhelper/scrapercontroller.go:197\tError scraping "
    "metrics\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", \"error\": \"Get "
    "\\\"https://node-1:10250/stats/summary\\\": dial tcp: lookup node-1: no such host\"}\n";

const std::string kHeader =
    "  POD                                NODE    METRIC POINTS SENT/FAILED  LOG RECORDS "
    "SENT/FAILED  QUEUE\n";

// Per pod, the answers to its successive metric reads (the last one repeats) and its log.
struct FlowCase {
  const char* name;
  Reply listing;
  std::map<std::string, std::vector<Reply>> reads;
  std::map<std::string, Reply> logs;
  std::string shown;  // the dots, the table and the verdict lines
  bool failing;
  int sleeps;
  std::vector<std::string> logsRead;
};

class DataFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(DataFlowTest, ReadsUntilEachAgentSendsOrFailsAndSaysWhich) {
  const FlowCase& c = GetParam();
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  runner.On(kAgentPodLines, c.listing);
  for (const auto& [pod, replies] : c.reads)
    for (const Reply& reply : replies) runner.On(MetricsRead(pod), reply);
  for (const auto& [pod, reply] : c.logs)
    runner.On(LogRead(pod, pod == kCluster ? kClusterAgentName : kNodeAgentName), reply);

  DataFlow flow = CheckDataFlow(runner, sleeper, out, kDeployDataCheck);
  out.Out("|" + FormatDataTable(flow) + FormatDataVerdict(flow, true));

  EXPECT_EQ(out.out, c.shown);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(flow.Failing(), c.failing);
  EXPECT_EQ(sleeper.count, c.sleeps);
  EXPECT_EQ(sleeper.total, std::chrono::seconds(10 * c.sleeps));
  std::vector<std::string> logsRead;
  for (const std::string& call : runner.calls)
    if (call.starts_with("kubectl logs")) logsRead.push_back(call);
  EXPECT_EQ(logsRead, c.logsRead);
}

INSTANTIATE_TEST_SUITE_P(
    DataFlow, DataFlowTest,
    ::testing::Values(
        FlowCase{"AllSendingAtOnce",
                 Ok(kTwoNodes),
                 {{kCluster, {Ok(MetricsPage(310, 0, 12, 0))}},
                  {kNodeA, {Ok(MetricsPage(1200, 0, 5400, 0))}},
                  {kNodeB, {Ok(MetricsPage(980, 0, 4100, 0))}}},
                 {},
                 "|" + kHeader +
                     "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1  310/0                      "
                     "12/0                     0/1000\n"
                     "  zdr-k8s-agent-abcde                node-1  1200/0                     "
                     "5400/0                   0/1000\n"
                     "  zdr-k8s-agent-fghij                node-2  980/0                      "
                     "4100/0                   0/1000\n"
                     "Data reaches the gateway: 3 of 3 agents read are sending\n",
                 false,
                 0,
                 {}},
        FlowCase{"TokenRefused",
                 Ok(kTwoNodes),
                 {{kCluster, {Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 200, 0, 3))}},
                  {kNodeA, {Ok(MetricsPage(0, 120, 0, 0))}},
                  {kNodeB,
                   {Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 0, 0, 0)),
                    Ok(MetricsPage(800, 0, 0, 0))}}},
                 {{kCluster, Ok(k401Log)}, {kNodeA, Ok(k401Log)}, {kNodeB, Ok(kKubeletLog)}},
                 "..|" + kHeader +
                     "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1  0/200                      "
                     "0/3                      0/1000\n"
                     "  zdr-k8s-agent-abcde                node-1  0/120                      "
                     "0/0                      0/1000\n"
                     "  zdr-k8s-agent-fghij                node-2  800/0                      "
                     "0/0                      0/1000\n"
                     "  - log of pod zdr-k8s-cluster-agent-5c7d9-x2k4p: " +
                     k401Shown + "  - log of pod zdr-k8s-agent-abcde: " + k401Shown,
                 true,
                 2,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kCluster, "zdr-k8s-cluster-agent"),
                  LogRead(kNodeB, "zdr-k8s-agent")}},
        // A name that does not resolve is retried for minutes before the collector counts it:
        // only the log says so.
        FlowCase{"GatewayNameUnknownSeenInTheLog",
                 Ok(kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n"),
                 {{kCluster, {Ok(MetricsPage(0, 0, 0, 0))}}},
                 {{kCluster, Ok(kDnsLog)}},
                 ".|" + kHeader +
                     "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1  0/0                        "
                     "0/0                      0/1000\n"
                     "  - log of pod zdr-k8s-cluster-agent-5c7d9-x2k4p: \"... \": \"exporter\", "
                     "\"data_type\": \"logs\", \"name\": \"otlphttp\", \"error\": \"failed to "
                     "make an HTTP request: Post \\\"https://gw.internal:4318/v1/logs\\\": dial "
                     "tcp: lookup gw.internal on 10.96.0.10:53: no such host ... (22 more "
                     "bytes)\": a name does not resolve: the kubelet is "
                     "addressed by node name, or the gateway name is unknown to the cluster's "
                     "DNS (give --gateway an IP address or a name the cluster resolves)\n",
                 true,
                 1,
                 {LogRead(kCluster, "zdr-k8s-cluster-agent")}},
        FlowCase{"SilentForTheWholeWait",
                 Ok(kTwoNodes),
                 {{kCluster, {Ok(MetricsPage(40, 0, 2, 0))}},
                  {kNodeA, {Ok("otelcol_process_uptime 3\n")}},
                  {kNodeB, {Ok(MetricsPage(0, 0, 0, 0))}}},
                 {{kNodeA, Ok(kKubeletLog)}, {kNodeB, Ok("")}},
                 ".........|" + kHeader +
                     "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1  40/0                       "
                     "2/0                      0/1000\n"
                     "  zdr-k8s-agent-abcde                node-1  0/0                        "
                     "0/0                      -\n"
                     "  zdr-k8s-agent-fghij                node-2  0/0                        "
                     "0/0                      0/1000\n"
                     "[WARN] No data sent yet after 90s by: zdr-k8s-agent-abcde, "
                     "zdr-k8s-agent-fghij: check again with --status\n",
                 false,
                 9,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kNodeB, "zdr-k8s-agent")}},
        FlowCase{"SentAndFailedSome",
                 Ok(kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n"),
                 {{kCluster, {Ok(MetricsPage(500, 20, 7, 1))}}},
                 {},
                 "|" + kHeader +
                     "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1  500/20                     "
                     "7/1                      0/1000\n"
                     "[WARN] zdr-k8s-cluster-agent-5c7d9-x2k4p: 20 metric points and 1 log "
                     "records failed to send\n"
                     "Data reaches the gateway: 1 of 1 agents read are sending\n",
                 false,
                 0,
                 {}},
        FlowCase{"MetricsForbiddenForTheOperator",
                 Ok(kTwoNodes),
                 {{kCluster, {Reply{kForbidden, "exit status 1"}}},
                  {kNodeA, {Reply{kForbidden, "exit status 1"}}},
                  {kNodeB, {Reply{kForbidden, "exit status 1"}}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: Error from server (Forbidden): "
                 "pods \"zdr-k8s-agent-abcde\" is forbidden: User \"jane\" cannot get resource "
                 "\"pods/proxy\" in API group \"\" in the namespace "
                 "\"zandrel-collector-agent\"\\x1b[0m (exit status 1)\n",
                 false,
                 0,
                 {}},
        FlowCase{"AReadStoppedAtItsLimit",
                 Ok(kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n"),
                 {{kCluster,
                   {Reply{"# HELP otelcol_exporter_sent_metric_points Exp",
                          "kubectl timed out after 1m0s"}}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: kubectl timed out after 1m0s\n",
                 false,
                 0,
                 {}},
        FlowCase{"ABlankRefusal",
                 Ok(kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n"),
                 {{kCluster, {Reply{" \n", "exit status 2"}}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: exit status 2\n",
                 false,
                 0,
                 {}},
        FlowCase{"NotTheCollectorsPage",
                 Ok(kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n"),
                 {{kCluster, {Ok("<html>503 Service Unavailable</html>\n")}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: the answer holds none of the "
                 "collector's own metrics\n",
                 false,
                 0,
                 {}},
        FlowCase{"PodsCannotBeListed",
                 Reply{"", "exit status 1"},
                 {},
                 {},
                 "|[WARN] Could not read the agents' own metrics: could not list the agent's "
                 "pods: exit status 1\n",
                 false,
                 0,
                 {}},
        FlowCase{"ANameKubectlMustNotSee",
                 Ok("--raw=/x\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\n"),
                 {},
                 {},
                 "|[WARN] Could not read the agents' own metrics: pod name \"--raw=/x\" is not a "
                 "valid object name\n",
                 false,
                 0,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFlowPickTest, ReadsPerNodePodsSpreadOverTheNodesAndCountsTheRest) {
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  std::string listing;
  for (char node = 'a'; node <= 'j'; ++node)
    listing +=
        std::string("zdr-k8s-agent-") + node + "\tnode-" + node + "\tzdr-k8s-agent\tRunning\t\n";
  // A second pod on a node already picked, and a pod not running.
  listing +=
      "zdr-k8s-agent-z\tnode-a\tzdr-k8s-agent\tRunning\t\n"
      "zdr-k8s-agent-p\tnode-p\tzdr-k8s-agent\tPending\t\n";
  runner.On(kAgentPodLines, Ok(listing));
  runner.Intercept(
      [](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
        if (args[0] == "get" && args[1] == "--raw") return Ok(MetricsPage(1, 0, 1, 0));
        return std::nullopt;
      });

  DataFlow flow = CheckDataFlow(runner, sleeper, out, kDeployDataCheck);

  std::vector<std::string> read;
  for (const PodDataFlow& pod : flow.pods) read.push_back(pod.name + "@" + pod.node);
  EXPECT_EQ(read, (std::vector<std::string>{"zdr-k8s-agent-a@node-a", "zdr-k8s-agent-c@node-c",
                                            "zdr-k8s-agent-f@node-f", "zdr-k8s-agent-h@node-h"}));
  EXPECT_EQ(flow.nodePodsNotRead, 6u);
  EXPECT_THAT(FormatDataVerdict(flow, true),
              ::testing::EndsWith("Data reaches the gateway: 4 of 4 agents read are sending (6 "
                                  "more not read)\n"));
  EXPECT_THAT(FormatDataVerdict(flow, false),
              ::testing::StartsWith("(6 more per-node pods not read)\n"));
}

TEST(DataFlowJudgeTest, SentWinsThenFailuresThenTheLog) {
  using Figure = std::optional<double>;
  struct Case {
    Figure pointsSent, pointsFailed, logsSent, logsFailed;
    bool logShowsFailure;
    DataVerdict verdict;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, false, DataVerdict::kSilent},
      {{}, {}, {}, {}, true, DataVerdict::kFailing},
      {0, 0, 0, 0, false, DataVerdict::kSilent},
      {nan, {}, nan, {}, false, DataVerdict::kSilent},
      {{}, {}, 1, {}, true, DataVerdict::kSending},
      {0, {}, {}, 4, false, DataVerdict::kFailing},
      {9, 9, {}, {}, false, DataVerdict::kSending},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ExporterCounters counters;
    counters.metricPointsSent = cases[i].pointsSent;
    counters.metricPointsFailed = cases[i].pointsFailed;
    counters.logRecordsSent = cases[i].logsSent;
    counters.logRecordsFailed = cases[i].logsFailed;
    EXPECT_EQ(Judge(counters, cases[i].logShowsFailure), cases[i].verdict);
  }
}

}  // namespace
}  // namespace installer
