#include "installer/kubernetes/data_flow.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/compact_lists.hpp"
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
using testsupport::NodeMetricsPage;
using testsupport::Ok;

// These strings are built at start-up in the order of their definitions, so the pod names have to
// come before the listings and messages made from them.
const std::string kCluster = "zdr-k8s-cluster-agent-5c7d9-x2k4p";
// It shares node-1 with the cluster agent, and both are read: distinct nodes matter only among the
// per-node pods.
const std::string kNodeA = "zdr-k8s-agent-abcde";
// The only pod of node-2 that may be read, since the other one listed there has a deletion time.
const std::string kNodeB = "zdr-k8s-agent-fghij";

// The listing of a healthy two-node cluster: the cluster agent and one per-node pod on each node,
// an old per-node pod on its way out, and one that runs but is not ready.
const std::string kTwoNodes = kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\n" +
                              kNodeA + "\tnode-1\tzdr-k8s-agent\tRunning\t\tTrue\n" + kNodeB +
                              "\tnode-2\tzdr-k8s-agent\tRunning\t\tTrue\n"
                              "zdr-k8s-agent-old12\tnode-2\tzdr-k8s-agent\tRunning\t"
                              "2026-12-20T10:00:00Z\tTrue\n"
                              "zdr-k8s-agent-crash\tnode-3\tzdr-k8s-agent\tRunning\t\tFalse\n";
// A cluster agent has one signal it must send, its metrics, so the cases with this listing are
// decided by the metric points.
const std::string kClusterOnly = kCluster + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\n";
// A per-node pod must send both metrics and logs, so either one at zero leaves it short of
// sending.
const std::string kNodeOnly = kNodeA + "\tnode-1\tzdr-k8s-agent\tRunning\t\tTrue\n";

// The escape sequence and the newline at the end are there for the output: ReadFailure trims the
// newline, and the verdict must show the escape byte as \x1b instead of sending it to the
// terminal. All three pods get this text in one case, and it is printed once.
const std::string kForbidden =
    "Error from server (Forbidden): pods \"" + kNodeA +
    "\" is forbidden: User \"jane\" cannot get resource \"pods/proxy\" in API group \"\" in the "
    "namespace \"zandrel-collector-agent\"\x1b[0m\n";

// The collector's log lines, in the form its release 0.113 writes them (the console encoder:
// time, level, caller, message, then the fields as JSON). The exporter's come from
// exporter/exporterhelper ("Exporting failed. Will retry the request after interval.",
// "Exporting failed. Dropping data."), the scrape's from receiver/scraperhelper's scrape
// controller (`sc.logger.Error("Error scraping metrics", zap.Error(err), zap.Stringer("scraper",
// ...))`), whose error is the kubeletstats client's failed GET of /stats/summary, and filelog's
// from pkg/stanza/fileconsumer (`m.Errorw("Failed to open file", zap.Error(err))`).
const std::string k401Log =
    "2026-12-20T10:00:05.120Z\tinfo\tservice@v0.113.0/service.go:230\tEverything is ready.\n"
    "2026-12-20T10:00:15.301Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. "
    "Dropping data.\t{\"kind\": \"exporter\", \"data_type\": \"metrics\", \"name\": \"otlphttp\", "
    "\"error\": \"not retryable error: Permanent error: rpc error: code = Unauthenticated desc = "
    "error exporting items, request to https://10.1.2.3:4318/v1/metrics responded with HTTP "
    "Status Code 401\", \"dropped_items\": 120}\n";

// A retried send, not a dropped one, so it cannot decide a pod before the end of the check. The
// match ends with "no such host", and the 22 bytes after it are the "22 more bytes" of the
// expected output.
const std::string kDnsLog =
    "2026-12-20T10:00:15.301Z\tinfo\tinternal/retry_sender.go:126\tExporting failed. Will retry "
    "the request after interval.\t{\"kind\": \"exporter\", \"data_type\": \"metrics\", \"name\": "
    "\"otlphttp\", \"error\": \"failed to make an HTTP request: Post "
    "\\\"https://gw.internal:4318/v1/metrics\\\": dial tcp: lookup gw.internal on 10.96.0.10:53: "
    "no "
    "such host\", \"interval\": \"5.2s\"}\n";

// Also a retry: ARetryThenSending expects it as a warning after the data got through,
// FailuresRiseWithoutSending as the cause once the time is up.
const std::string kRefusedLog =
    "2026-12-20T10:00:15.301Z\tinfo\tinternal/retry_sender.go:126\tExporting failed. Will retry "
    "the request after interval.\t{\"kind\": \"exporter\", \"data_type\": \"metrics\", \"name\": "
    "\"otlphttp\", \"error\": \"failed to make an HTTP request: Post "
    "\\\"https://10.1.2.3:4318/v1/metrics\\\": dial tcp 10.1.2.3:4318: connect: connection "
    "refused\", \"interval\": \"7.1s\"}\n";

// The error goes into the JSON as it is, so an argument with a double quote would have to bring
// its own escapes. What follows it, from the closing quote to the brace, is 29 bytes, the count
// shown when the match ends with the error.
std::string ScrapeLog(const std::string& error) {
  // The start-up line in front is ordinary output that none of the expected verdicts quote.
  return "2026-12-20T10:00:05.120Z\tinfo\tservice@v0.113.0/service.go:230\tEverything is ready.\n"
         "2026-12-20T10:00:05.301Z\terror\tscraperhelper/scrapercontroller.go:197\tError scraping "
         "metrics\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", \"data_type\": "
         "\"metrics\", \"error\": \"Get \\\"https://node-1:10250/stats/summary\\\": " +
         error + "\", \"scraper\": \"kubeletstats\"}\n";
}
// The name looked up is that of the pod's own node, node-1, and the expected cause names that
// node.
const std::string kNoSuchHost = ScrapeLog("dial tcp: lookup node-1 on 10.96.0.10:53: no such host");
// Here an address was dialled and the connection failed, so the expected cause is the unreachable
// port and not the name.
const std::string kKubeletRefused =
    ScrapeLog("dial tcp 172.18.0.2:10250: connect: connection refused");
// The match ends at the word Forbidden, well before the end of the error: 112 more bytes of the
// error and the 29 after it make the 141 in the expected output.
const std::string kKubeletForbidden = ScrapeLog(
    "Forbidden (user=system:serviceaccount:zandrel-collector-agent:zdr-k8s-agent, verb=get, "
    "resource=nodes, subresource=stats)");

// Concerns pod logs only: in its case the metrics are sent (900 points), so the one missing signal
// has to take its cause from fileRead.
const std::string kFileLog =
    "2026-12-20T10:00:05.301Z\terror\tfileconsumer/file.go:266\tFailed to open file\t{\"kind\": "
    "\"receiver\", \"name\": \"filelog\", \"data_type\": \"logs\", \"component\": "
    "\"fileconsumer\", \"error\": \"open "
    "/var/log/pods/default_web-1_5d1c/web/0.log: permission denied\"}\n";

// The table of a per-node pod that ships pod logs and no kubelet metrics.
const std::string kKubeletSilent =
    "|  POD                  NODE\n"
    "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n"
    "  zdr-k8s-agent-abcde  node-1\n"
    "    0/0                 5400/0               0/0                      0/1000\n";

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
  int slept = -1;  // seconds in all, when not 10 a sleep (a cause seen is looked at after 5 s)
};

// Holds no state of its own; a run takes only its parameter from here.
class DataFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(DataFlowTest, ReadsUntilEachSignalIsSentOrFailingAndSaysWhich) {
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
  EXPECT_EQ(sleeper.total, std::chrono::seconds(c.slept >= 0 ? c.slept : 10 * c.sleeps));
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
                  {kNodeA, {Ok(NodeMetricsPage(1200, 0, 5400, 0, 1200, 0))}},
                  {kNodeB, {Ok(NodeMetricsPage(980, 0, 4100, 0, 980, 0))}}},
                 {},
                 "|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    310/0               12/0                 -                        "
                 "0/1000\n"
                 "  zdr-k8s-agent-abcde                node-1\n"
                 "    1200/0              5400/0               1200/0                   "
                 "0/1000\n"
                 "  zdr-k8s-agent-fghij                node-2\n"
                 "    980/0               4100/0               980/0                    "
                 "0/1000\n"
                 "Data reaches the gateway: 3 of 3 agents read are sending\n",
                 false,
                 0,
                 {}},
        FlowCase{"KubeletNameDoesNotResolve",
                 Ok(kNodeOnly),
                 {{kNodeA, {Ok(NodeMetricsPage(0, 0, 5400, 0, 0, 0))}}},
                 {{kNodeA, Ok(kNoSuchHost)}},
                 ".." + kKubeletSilent +
                     "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: \"... Error scr"
                     "aping metrics\\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", "
                     "\"data_type\": \"metrics\", \"error\": \"Get \\\"https://node-1:10250/"
                     "stats/summary\\\": dial tcp: lookup node-1 on 10.96.0.10:53: no such h"
                     "ost ... (29 more bytes)\": the kubelet is addressed by node name and n"
                     "ode-1 does not resolve inside the cluster: re-run with --kubelet-addre"
                     "ss ip\n",
                 true,
                 2,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kNodeA, "zdr-k8s-agent")},
                 15},
        FlowCase{"KubeletRefused",
                 Ok(kNodeOnly),
                 {{kNodeA, {Ok(NodeMetricsPage(0, 0, 5400, 0, 0, 0))}}},
                 {{kNodeA, Ok(kKubeletRefused)}},
                 "........." + kKubeletSilent +
                     "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: \"... Error scr"
                     "aping metrics\\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", "
                     "\"data_type\": \"metrics\", \"error\": \"Get \\\"https://node-1:10250/"
                     "stats/summary\\\": dial tcp 172.18.0.2:10250: connect: connection refu"
                     "sed ... (29 more bytes)\": port 10250 of the node is not reachable fro"
                     "m pods: a network policy or firewall\n",
                 true,
                 9,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kNodeA, "zdr-k8s-agent")}},
        FlowCase{"KubeletForbidden",
                 Ok(kNodeOnly),
                 {{kNodeA, {Ok(NodeMetricsPage(0, 0, 5400, 0, 0, 0))}}},
                 {{kNodeA, Ok(kKubeletForbidden)}},
                 ".." + kKubeletSilent +
                     "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: \"... error\\ts"
                     "craperhelper/scrapercontroller.go:197\\tError scraping metrics\\t{\"ki"
                     "nd\": \"receiver\", \"name\": \"kubeletstats\", \"data_type\": \"metri"
                     "cs\", \"error\": \"Get \\\"https://node-1:10250/stats/summary\\\": For"
                     "bidden ... (141 more bytes)\": the service account may not read nodes/"
                     "stats\n",
                 true,
                 2,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kNodeA, "zdr-k8s-agent")},
                 15},
        FlowCase{"PodLogsNotReadable",
                 Ok(kNodeOnly),
                 {{kNodeA, {Ok(NodeMetricsPage(900, 0, 0, 0, 900, 0))}}},
                 {{kNodeA, Ok(kFileLog)}},
                 "..|  POD                  NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-agent-abcde  node-1\n"
                 "    900/0               0/0                  900/0                    "
                 "0/1000\n"
                 "  - pod zdr-k8s-agent-abcde: pod logs not sent: \"... r/file.go:266\\t"
                 "Failed to open file\\t{\"kind\": \"receiver\", \"name\": \"filelog\", "
                 "\"data_type\": \"logs\", \"component\": \"fileconsumer\", \"error\": "
                 "\"open /var/log/pods/default_web-1_5d1c/web/0.log: permission denied ."
                 ".. (2 more bytes)\": the collector's user may not read the node's log "
                 "files\n",
                 true,
                 2,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kNodeA, "zdr-k8s-agent")},
                 15},
        FlowCase{"ClusterAgentWithoutEvents",
                 Ok(kClusterOnly),
                 {{kCluster, {Ok(MetricsPage(310, 0, 0, 0))}}},
                 {},
                 "|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    310/0               0/0                  -                        "
                 "0/1000\n"
                 "Data reaches the gateway: 1 of 1 agents read are sending\n",
                 false,
                 0,
                 {}},
        FlowCase{"ARetryThenSending",
                 Ok(kClusterOnly),
                 {{kCluster,
                   {Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 0, 0, 0)),
                    Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 0, 0, 0)),
                    Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 0, 0, 0)),
                    Ok(MetricsPage(40, 0, 2, 0))}}},
                 {{kCluster, Ok(kRefusedLog)}},
                 "......|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    40/0                2/0                  -                        "
                 "0/1000\n"
                 "[WARN] log of pod zdr-k8s-cluster-agent-5c7d9-x2k4p: \"... \"kind\": "
                 "\"exporter\", \"data_type\": \"metrics\", \"name\": \"otlphttp\", \"er"
                 "ror\": \"failed to make an HTTP request: Post \\\"https://10.1.2.3:431"
                 "8/v1/metrics\\\": dial tcp 10.1.2.3:4318: connect: connection refused "
                 "... (22 more bytes)\": the gateway does not answer: check the --gatewa"
                 "y address and port, and that the nodes may reach it through firewalls "
                 "and network policies (retried, and sent since)\n"
                 "Data reaches the gateway: 1 of 1 agents read are sending\n",
                 false,
                 6,
                 {LogRead(kCluster, "zdr-k8s-cluster-agent")}},
        FlowCase{"APermanent401",
                 Ok(kTwoNodes),
                 {{kCluster, {Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 200, 0, 3))}},
                  {kNodeA, {Ok(NodeMetricsPage(0, 120, 0, 0, 120, 0))}},
                  {kNodeB,
                   {Ok(NodeMetricsPage(0, 0, 0, 0, 0, 0)), Ok(NodeMetricsPage(0, 0, 0, 0, 0, 0)),
                    Ok(NodeMetricsPage(800, 0, 30, 0, 800, 0))}}},
                 {{kCluster, Ok(k401Log)}, {kNodeA, Ok(k401Log)}, {kNodeB, Ok("")}},
                 "..|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    0/200               0/3                  -                        "
                 "0/1000\n"
                 "  zdr-k8s-agent-abcde                node-1\n"
                 "    0/120               0/0                  120/0                    "
                 "0/1000\n"
                 "  zdr-k8s-agent-fghij                node-2\n"
                 "    800/0               30/0                 800/0                    "
                 "0/1000\n"
                 "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent: "
                 "\"... lphttp\", \"error\": \"not retryable error: Permanent error: rpc"
                 " error: code = Unauthenticated desc = error exporting items, request t"
                 "o https://10.1.2.3:4318/v1/metrics responded with HTTP Status Code 401"
                 " ... (24 more bytes)\": the gateway refuses the token (HTTP 401): re-r"
                 "un with a valid --token, which rotates it\n"
                 "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: \"... lphttp\","
                 " \"error\": \"not retryable error: Permanent error: rpc error: code = "
                 "Unauthenticated desc = error exporting items, request to https://10.1."
                 "2.3:4318/v1/metrics responded with HTTP Status Code 401 ... (24 more b"
                 "ytes)\": the gateway refuses the token (HTTP 401): re-run with a valid"
                 " --token, which rotates it\n"
                 "  - pod zdr-k8s-agent-abcde: pod logs not sent: nothing sent yet\n",
                 true,
                 2,
                 {LogRead(kNodeA, "zdr-k8s-agent"), LogRead(kCluster, "zdr-k8s-cluster-agent"),
                  LogRead(kNodeB, "zdr-k8s-agent")}},
        FlowCase{"FailuresRiseWithoutSending",
                 Ok(kClusterOnly),
                 {{kCluster, {Ok(MetricsPage(0, 0, 0, 0)), Ok(MetricsPage(0, 350, 0, 4))}}},
                 {{kCluster, Ok(kRefusedLog)}},
                 ".........|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    0/350               0/4                  -                        "
                 "0/1000\n"
                 "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent: "
                 "\"... \"kind\": \"exporter\", \"data_type\": \"metrics\", \"name\": \""
                 "otlphttp\", \"error\": \"failed to make an HTTP request: Post \\\"http"
                 "s://10.1.2.3:4318/v1/metrics\\\": dial tcp 10.1.2.3:4318: connect: con"
                 "nection refused ... (22 more bytes)\": the gateway does not answer: ch"
                 "eck the --gateway address and port, and that the nodes may reach it th"
                 "rough firewalls and network policies\n",
                 true,
                 9,
                 {LogRead(kCluster, "zdr-k8s-cluster-agent"),
                  LogRead(kCluster, "zdr-k8s-cluster-agent")}},
        FlowCase{"GatewayNameUnknownSeenInTheLog",
                 Ok(kClusterOnly),
                 {{kCluster, {Ok(MetricsPage(0, 0, 0, 0))}}},
                 {{kCluster, Ok(kDnsLog)}},
                 ".........|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    0/0                 0/0                  -                        "
                 "0/1000\n"
                 "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent: "
                 "\"... porter\", \"data_type\": \"metrics\", \"name\": \"otlphttp\", \""
                 "error\": \"failed to make an HTTP request: Post \\\"https://gw.interna"
                 "l:4318/v1/metrics\\\": dial tcp: lookup gw.internal on 10.96.0.10:53: "
                 "no such host ... (22 more bytes)\": a name does not resolve: the kubel"
                 "et is addressed by node name, or the gateway name is unknown to the cl"
                 "uster's DNS (give --gateway an IP address or a name the cluster resolv"
                 "es)\n",
                 true,
                 9,
                 {LogRead(kCluster, "zdr-k8s-cluster-agent"),
                  LogRead(kCluster, "zdr-k8s-cluster-agent")}},
        FlowCase{"AnotherExporterNamedAlike",
                 Ok(kClusterOnly),
                 {{kCluster,
                   {Ok("otelcol_exporter_sent_metric_points{exporter=\"otlphttpevil\"} 500\n"
                       "otelcol_exporter_sent_log_records{exporter=\"otlphttpevil\"} 80\n")}}},
                 {{kCluster, Ok("")}},
                 ".........|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    0/0                 0/0                  -                        "
                 "-\n"
                 "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent: n"
                 "othing sent yet\n",
                 true,
                 9,
                 {LogRead(kCluster, "zdr-k8s-cluster-agent"),
                  LogRead(kCluster, "zdr-k8s-cluster-agent")}},
        FlowCase{"ARepeatedSeries",
                 Ok(kClusterOnly),
                 {{kCluster,
                   {Ok("otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 5\n"
                       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 5\n")}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: the agent's metrics pa"
                 "ge repeats a series: otelcol_exporter_sent_metric_points\n",
                 false,
                 0,
                 {}},
        FlowCase{"ACounterThatIsNoCount",
                 Ok(kClusterOnly),
                 {{kCluster,
                   {Ok("otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} "
                       "NaN\n")}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: the agent's metrics pa"
                 "ge gives otelcol_exporter_sent_metric_points as NaN, not a count\n",
                 false,
                 0,
                 {}},
        FlowCase{"SentAndFailedSome",
                 Ok(kClusterOnly),
                 {{kCluster, {Ok(MetricsPage(500, 20, 7, 1))}}},
                 {},
                 "|  POD                                NODE\n"
                 "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                 "QUEUE\n"
                 "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                 "    500/20              7/1                  -                        "
                 "0/1000\n"
                 "[WARN] zdr-k8s-cluster-agent-5c7d9-x2k4p: 20 metric points and 1 log r"
                 "ecords failed to send\n"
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
                 "|[WARN] Could not read the agents' own metrics: Error from server (For"
                 "bidden): pods \"zdr-k8s-agent-abcde\" is forbidden: User \"jane\" cann"
                 "ot get resource \"pods/proxy\" in API group \"\" in the namespace \"za"
                 "ndrel-collector-agent\"\\x1b[0m (exit status 1)\n",
                 false,
                 0,
                 {}},
        FlowCase{"AReadStoppedAtItsLimit",
                 Ok(kClusterOnly),
                 {{kCluster,
                   {Reply{"# HELP otelcol_exporter_sent_metric_points Exp",
                          "kubectl timed out after 1m0s"}}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: kubectl timed out afte"
                 "r 1m0s\n",
                 false,
                 0,
                 {}},
        FlowCase{"ABlankRefusal",
                 Ok(kClusterOnly),
                 {{kCluster, {Reply{" \n", "exit status 2"}}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: exit status 2\n",
                 false,
                 0,
                 {}},
        FlowCase{"NotTheCollectorsPage",
                 Ok(kClusterOnly),
                 {{kCluster, {Ok("<html>503 Service Unavailable</html>\n")}}},
                 {},
                 "|[WARN] Could not read the agents' own metrics: the answer holds none "
                 "of the collector's own metrics\n",
                 false,
                 0,
                 {}},
        FlowCase{"PodsCannotBeListed",
                 Reply{"", "exit status 1"},
                 {},
                 {},
                 "|[WARN] Could not read the agents' own metrics: could not list the age"
                 "nt's pods: exit status 1\n",
                 false,
                 0,
                 {}},
        FlowCase{"ANameKubectlMustNotSee",
                 Ok("--raw=/x\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\n"),
                 {},
                 {},
                 "|[WARN] Could not read the agents' own metrics: pod name \"--raw=/x\" "
                 "is not a valid object name\n",
                 false,
                 0,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten nodes and room for four per-node pods: the pods are sorted by node name and taken at i * 10
// / 4, that is at 0, 2, 5 and 7, which are nodes a, c, f and h. Each pod that is read answers with
// data at once, so the outcome depends on the choice alone.
TEST(DataFlowPickTest, ReadsPerNodePodsSpreadOverTheNodesAndCountsTheRest) {
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  std::string listing;
  // Pod and node share a letter, so a pod paired with the wrong node would show in the expected
  // names.
  for (char node = 'a'; node <= 'j'; ++node)
    listing += std::string("zdr-k8s-agent-") + node + "\tnode-" + node +
               "\tzdr-k8s-agent\tRunning\t\tTrue\n";
  // A second pod on a node already picked, and a pod not running.
  listing +=
      "zdr-k8s-agent-z\tnode-a\tzdr-k8s-agent\tRunning\t\tTrue\n"
      "zdr-k8s-agent-p\tnode-p\tzdr-k8s-agent\tPending\t\tFalse\n";
  // The first pod listed for a node is kept, so pod z must not replace pod a; pod p would add an
  // eleventh node if its phase were ignored.
  runner.On(kAgentPodLines, Ok(listing));
  // One answer serves whichever pods are picked, so a wrong choice shows up in the list of names.
  runner.Intercept(
      [](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
        // The check puts the request time-out first, which moves get to index 1 and --raw to index
        // 2; in the pod listing index 1 holds "pods".
        if (args.size() > 2 && args[1] == "get" && args[2] == "--raw")
          return Ok(MetricsPage(1, 0, 1, 0));
        // No value leaves the command to the scripted replies, here the listing.
        return std::nullopt;
      });

  DataFlow flow = CheckDataFlow(runner, sleeper, out, kDeployDataCheck);

  // Names are joined with their nodes in the order of flow.pods, so the sorting by node is checked
  // too.
  std::vector<std::string> read;
  for (const PodDataFlow& pod : flow.pods) read.push_back(pod.name + "@" + pod.node);
  EXPECT_EQ(read, (std::vector<std::string>{"zdr-k8s-agent-a@node-a", "zdr-k8s-agent-c@node-c",
                                            "zdr-k8s-agent-f@node-f", "zdr-k8s-agent-h@node-h"}));
  // Counts nodes, not pods: ten less the four read, without the second pod of node-a or the
  // pending one.
  EXPECT_EQ(flow.nodePodsNotRead, 6u);
  // After a deploy the number of pods left out is a remark at the end of the closing line.
  EXPECT_THAT(FormatDataVerdict(flow, true),
              ::testing::EndsWith("Data reaches the gateway: 4 of 4 agents read are sending (6 "
                                  "more not read)\n"));
  // Outside a deploy the same number comes first, on a line of its own ahead of the warnings.
  EXPECT_THAT(FormatDataVerdict(flow, false),
              ::testing::StartsWith("(6 more per-node pods not read)\n"));
}

// The limit is wall time, reads included: with reads of 25 s each, no read starts after 90 s,
// each is given the time left as kubectl's request time-out, and what is still missing then is
// failing without a log read that would start too late.
TEST(DataFlowWallTimeTest, SlowReadsEndTheCheckInTimeAndEachGetsTheTimeLeft) {
  // Follows the clock through two rounds in which neither pod sends anything, and pins when each
  // read starts, how long it may take and what is reported once the time is up.
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  // The cluster agent is read first in each round, so it reaches its second silent read while
  // there is still time for its log.
  runner.On(kAgentPodLines, Ok(kClusterOnly + kNodeOnly));
  // Start times on the fake clock, which begins at zero, so they read as seconds since the check
  // began.
  std::vector<std::chrono::seconds> starts;
  // The clock and the list are captured by reference, so the runner may only be used while both
  // exist.
  runner.Intercept(
      [&](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
        const bool metrics = args.size() > 2 && args[2] == "--raw";
        // Only metrics and log reads are timed; the listing goes on to its scripted reply and
        // takes no time.
        if (!metrics && args[1] != "logs") return std::nullopt;
        // Noted before the clock moves, since the limit governs when a read may start and not when
        // it ends.
        starts.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(sleeper.Now().time_since_epoch()));
        // An empty log gives no cause, and reading it costs no time here, which is why two reads
        // start at 85.
        if (!metrics) return Ok("");
        // Reading itself uses up the limit: two reads of 25 and one pause of 10 bring the second
        // round to 60.
        sleeper.Advance(std::chrono::seconds(25));
        // The per-node page with nothing sent serves both pods, since the cluster agent is judged
        // by its metric points only.
        return Ok(NodeMetricsPage(0, 0, 0, 0, 0, 0));
      });

  // Round one ends at 50, and 50 + 10 is within 90, so there is a pause. Round two starts at 60;
  // the cluster agent's second silent read ends at 85 and its log is still read. The per-node pod
  // is then read at 85 and the clock reaches 110, past the limit, so its log is not read after its
  // own second silent read, and no final log read follows for either pod.
  DataFlow flow = CheckDataFlow(runner, sleeper, out, kDeployDataCheck);

  using std::chrono::seconds;
  // The cluster agent's metrics, the node's, the cluster agent's again and its log, the node's.
  EXPECT_EQ(starts,
            (std::vector<seconds>{seconds(0), seconds(25), seconds(60), seconds(85), seconds(85)}));
  // What is left of 90 seconds at each start: 90, 65, 30, 5 and 5. The log read gets a time-out
  // just as the metrics reads do.
  EXPECT_EQ(runner.requestTimeouts, (std::vector<std::string>{"1m30s", "1m5s", "30s", "5s", "5s"}));
  // After round two the limit has passed, so there is no second pause.
  EXPECT_EQ(sleeper.count, 1);
  // Running out of time does not make these pods unread: both were read before, so what they
  // showed counts and the signals they miss are failures.
  EXPECT_TRUE(flow.Failing());
  // Without a cause in a log and with the failure counters at zero, the plain reason remains. The
  // cluster agent misses one signal, the per-node pod two.
  EXPECT_EQ(FormatDataVerdict(flow, true), "  - pod " + kCluster +
                                               ": cluster metrics not sent: nothing sent yet\n"
                                               "  - pod " +
                                               kNodeA +
                                               ": kubelet metrics not sent: nothing sent yet\n"
                                               "  - pod " +
                                               kNodeA + ": pod logs not sent: nothing sent yet\n");
}

}  // namespace
}  // namespace installer

namespace installer {
namespace {

// A reading of the pods at most 5 s old gives the check its pods (those running, ready and not on
// their way out), without a listing of its own; an older one, or one that failed, does not.
TEST(DataFlowRecentPodsTest, AReadingAtMostFiveSecondsOldServesTheCheck) {
  // One pod passes and the other three each break a single condition: not ready, on its way out,
  // or pending although its Ready condition is true. A check that dropped one of the conditions
  // would find more than one pod.
  const std::string read = testsupport::PodLines(R"({"items": [
        {"metadata": {"name": "from-reading", "labels": {"app": "zdr-k8s-agent"}},
         "spec": {"nodeName": "node-1"},
         "status": {"phase": "Running", "conditions": [{"type": "Ready", "status": "True"}]}},
        {"metadata": {"name": "not-ready", "labels": {"app": "zdr-k8s-agent"}},
         "spec": {"nodeName": "node-2"},
         "status": {"phase": "Running", "conditions": [{"type": "Ready", "status": "False"}]}},
        {"metadata": {"name": "going", "labels": {"app": "zdr-k8s-agent"},
                      "deletionTimestamp": "2026-12-20T10:00:00Z"},
         "spec": {"nodeName": "node-3"},
         "status": {"phase": "Running", "conditions": [{"type": "Ready", "status": "True"}]}},
        {"metadata": {"name": "pending", "labels": {"app": "zdr-k8s-agent"}},
         "spec": {"nodeName": "node-4"},
         "status": {"phase": "Pending", "conditions": [{"type": "Ready", "status": "True"}]}}]})");
  struct Case {
    // Seconds between the reading and the start of the check.
    int age;
    // The reply to the earlier pod reading; a failed one must be ignored however fresh it is.
    Reply reading;
    // The expected pod tells where the list came from: from-reading is only in the earlier
    // reading, kNodeA only in the check's own listing.
    std::string pod;
  };
  // 5 and 6 sit on either side of the bound, which includes 5 itself. The last case fails at age
  // 0, so its age cannot be the reason for listing again.
  for (const Case& c : {Case{0, Ok(read), "from-reading"}, Case{5, Ok(read), "from-reading"},
                        Case{6, Ok(read), kNodeA}, Case{0, {"", "exit status 1"}, kNodeA}}) {
    // Two cases have age 0; the pod name in a failed comparison tells which of them it was.
    SCOPED_TRACE(c.age);
    FakeRunner runner;
    testsupport::RecordingOutput out;
    testsupport::CountingSleeper sleeper;
    runner.On(testsupport::kPodsRead, c.reading);
    // Both listings are scripted in each case, so the check could use either one, and the name it
    // ends up with shows which it took.
    runner.On(kAgentPodLines, Ok(kNodeOnly));
    runner.Intercept(
        [](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
          // Metrics and logs are both at one, so the pod is sending after a single read and the
          // check ends without a pause.
          if (args.size() > 2 && args[2] == "--raw") return Ok(NodeMetricsPage(1, 0, 1, 0, 1, 0));
          return std::nullopt;
        });
    // The reading shares the check's clock, by which its age is measured.
    PodReading reading(&sleeper);
    (void)reading.Pods(runner);
    // Comes after the reading and before the check, so the whole step counts as the reading's age
    // and none of it against the check's own limit.
    sleeper.Advance(std::chrono::seconds(c.age));

    // The last argument sets this test apart: the tests above leave it out and so list the pods
    // themselves.
    DataFlow flow = CheckDataFlow(runner, sleeper, out, kDeployDataCheck, &reading);

    // Has to stop the test on a wrong count, since the next check indexes the first pod.
    ASSERT_EQ(flow.pods.size(), 1u);
    EXPECT_EQ(flow.pods[0].name, c.pod);
    // The name alone would not rule out a listing whose result was thrown away, so the calls
    // themselves are counted.
    EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kAgentPodLines),
              c.pod == kNodeA ? 1 : 0);
  }
}

}  // namespace
}  // namespace installer
