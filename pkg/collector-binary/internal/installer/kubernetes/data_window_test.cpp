/*
 * Tests how two reads of a pod's counters, taken some time apart, become a verdict, notes and the
 * text shown to the operator. The first tests call JudgeWindow or ReadAgentLog directly on
 * counters and log lines built by hand. The next run CheckDataFlow whole, against a scripted
 * runner and a sleeper that adds up its waits, so that the number of reads and the time slept can
 * be checked as well as the verdict. The last ones fill in already judged pods and look at the
 * formatting alone. Expected texts are compared in full nearly everywhere, so a change of wording
 * in the messages has to be made here too.
 */
#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/data_flow.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/metrics_page.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using testsupport::kAgentPodLines;
using testsupport::MetricsRead;
using testsupport::NodeMetricsPage;
using testsupport::Ok;

// Must stay above kNodeOnly, which is built from it: strings at namespace scope are constructed in
// the order they are defined in the file.
const std::string kPod = "zdr-k8s-agent-abcde";
// The answer to the short pod listing, with tabs between the fields and one field left empty. It
// holds a single pod, which is why the tests that use it look at pods[0] only.
const std::string kNodeOnly = kPod + "\tnode-1\tzdr-k8s-agent\tRunning\t\tTrue\n";

// The collector's lines, as its release 0.113 writes them: exporterhelper's "Exporting failed.
// Dropping data." with the otlphttp exporter's error for a 401, the scrape controller's "Error
// scraping metrics" for a kubelet name that does not resolve, and internal/memorylimiter's
// "Memory usage is above soft limit. Refusing data.".
const std::string k401 =
    "2027-01-05T10:00:15.301Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. "
    "Dropping data.\t{\"kind\": \"exporter\", \"data_type\": \"metrics\", \"name\": \"otlphttp\", "
    "\"error\": \"not retryable error: Permanent error: rpc error: code = Unauthenticated desc = "
    "error exporting items, request to https://10.1.2.3:4318/v1/metrics responded with HTTP "
    "Status Code 401\", \"dropped_items\": 120}\n";
// Also the template of KubeletCauseTest, which looks for the text from "dial tcp" to "no such
// host" and puts other errors in its place. Changing that part here means changing it there.
const std::string kNoSuchHost =
    "2027-01-05T10:00:05.301Z\terror\tscraperhelper/scrapercontroller.go:197\tError scraping "
    "metrics\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", \"data_type\": \"metrics\", "
    "\"error\": \"Get \\\"https://node-1:10250/stats/summary\\\": dial tcp: lookup node-1 on "
    "10.96.0.10:53: no such host\", \"scraper\": \"kubeletstats\"}\n";
// Gives JudgeWindow a refusal seen in the log, which raises the memory note even when the refusal
// counters did not move.
const std::string kRefusing =
    "2027-01-05T10:00:07.000Z\twarn\tmemorylimiter/memorylimiter.go:263\tMemory usage is above "
    "soft limit. Refusing data.\t{\"kind\": \"processor\", \"name\": \"memory_limiter\", "
    "\"pipeline\": \"metrics\", \"cur_mem_mib\": 652}\n";

// The queue starts empty with room for 2000, so by JudgeWindow's limits it is filling from 1600
// (0.8 of 2000) or after growing by more than 1000 (0.5 of 2000). The refusal counters stay unset,
// which Change counts as zero. An uptime lower on the second read than on the first marks a
// restart, so pairs without one must let it rise, as 600 to 645 does.
ExporterCounters Counters(double pointsSent, double pointsFailed, double logsSent,
                          double logsFailed, double scraped, double uptime) {
  ExporterCounters c;
  c.metricPointsSent = pointsSent;
  c.metricPointsFailed = pointsFailed;
  c.logRecordsSent = logsSent;
  c.logRecordsFailed = logsFailed;
  c.kubeletScraped = scraped;
  c.kubeletErrored = 0;
  c.queueSize = 0;
  c.queueCapacity = 2000;
  c.uptime = uptime;
  return c;
}

// Sizes are chosen so that each queue case trips one limit alone: 1500 to 1700 grows by just 200
// but is over 1600, while 0 to 1100 is under 1600 but grows by more than 1000.
ExporterCounters Queued(ExporterCounters c, double size) {
  c.queueSize = size;
  return c;
}

// Sets the metric points alone. The log records stay unset on both reads, so their change is 0 and
// the note says "0 log records".
ExporterCounters Refused(ExporterCounters c, double points) {
  c.refusedMetricPoints = points;
  return c;
}

// Two reads of a per-node pod, 45 s apart, with its log of the last minutes, and what the check
// says of them.
struct PairCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  ExporterCounters before, after;
  // Empty stands for a log that was not read: the test then hands JudgeWindow a null pointer, not
  // an empty log.
  std::string log;
  DataVerdict verdict;
  std::string lines;  // after the table
};

class DataWindowTest : public ::testing::TestWithParam<PairCase> {};

// Sets the two reads directly, as ReadAgain would leave them, so no command is run and no time
// passes. What is tested is the judgement and its wording, apart from the decision when to read.
TEST_P(DataWindowTest, JudgesEachSignalByWhatChanged) {
  const PairCase& c = GetParam();
  DataFlow flow;
  flow.window = std::chrono::seconds(45);
  PodDataFlow pod;
  pod.name = kPod;
  pod.node = "node-1";
  // Shows up in the expected text of FailedRoseWithoutALog, as the container of the kubectl
  // command that the operator is pointed to.
  pod.container = "zdr-k8s-agent";
  // Makes logs a required signal next to metrics. The cases about missing metrics therefore let
  // the log records rise, as 5400 to 5440 does; otherwise a second finding would appear for the
  // logs.
  pod.nodeAgent = true;
  // The first read. Without it JudgeWindow would count from zero, and totals of 1200 that stand
  // still would pass for data sent in the window.
  pod.before = c.before;
  pod.counters = c.after;
  // JudgeWindow takes the "in the last 45s" of its messages from the pod's own window, not from
  // the one of the flow.
  pod.window = std::chrono::milliseconds(45000);
  const AgentLog log = ReadAgentLog(c.log, pod.node);

  // The log is passed by pointer, so it has to live until the call returns. The kubectl argument
  // is left to its default, which the expected "kubectl logs" text relies on.
  JudgeWindow(pod, c.log.empty() ? nullptr : &log);
  flow.pods.push_back(pod);

  EXPECT_EQ(flow.pods[0].verdict, c.verdict);
  EXPECT_EQ(FormatDataVerdict(flow, false), c.lines);
  EXPECT_EQ(flow.Failing(), c.verdict == DataVerdict::kFailing);
}

const std::string kSending =
    "Data reaches the gateway: 1 of 1 agents read are sending (in the last 45s)\n";
// The log line is quoted as an excerpt around the error, cut at both ends, with the number of
// bytes left out behind it. Lengthening or shortening k401 after the status code changes that
// number.
const std::string kTokenLine =
    "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: \"... lphttp\", \"error\": \"not "
    "retryable error: Permanent error: rpc error: code = Unauthenticated desc = error exporting "
    "items, request to https://10.1.2.3:4318/v1/metrics responded with HTTP Status Code 401 ... "
    "(24 more bytes)\": the gateway refuses the token (HTTP 401): re-run with a valid --token, "
    "which rotates it\n";

// The verdict follows from differences, not totals. With points sent at 1200 on both reads and
// failures going from 600 to 900, 300 points failed and none were sent: failing. With failures
// still as well, a definite cause in the log is needed for failing, else the pod is quiet. Kubelet
// errors count as that cause only while its scrapes stand still, as 0 to 0, and not for 1200 to
// 1320. After a restart, seen by uptime 600 to 8, counting starts at zero: 30 points are data
// sent, 0 points are quiet.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DataWindowTest,
    ::testing::Values(
        PairCase{"BothRose", Counters(1200, 0, 5400, 0, 1200, 600),
                 Counters(1320, 0, 5440, 0, 1320, 645), "", DataVerdict::kSending, kSending},
        // Day thirty: the first day's totals stand still, the failures mount.
        PairCase{"FailedRoseWithTheTokenRefused", Counters(1200, 600, 5400, 0, 1200, 600),
                 Counters(1200, 900, 5440, 0, 1320, 645), k401, DataVerdict::kFailing, kTokenLine},
        // The kubelet was scraped: what holds the points back is on the gateway's side, whatever
        // an earlier scrape's error in the log says.
        PairCase{"TheKubeletScrapedAndTheGatewayRefuses", Counters(1200, 600, 5400, 0, 1200, 600),
                 Counters(1200, 900, 5440, 0, 1320, 645), kNoSuchHost + k401, DataVerdict::kFailing,
                 kTokenLine},
        PairCase{"FailedRoseWithoutALog", Counters(1200, 600, 5400, 0, 1200, 600),
                 Counters(1200, 900, 5440, 0, 1320, 645), "", DataVerdict::kFailing,
                 "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: 300 metric "
                 "points "
                 "failed to send in the last 45s, none sent: kubectl logs -n "
                 "zandrel-collector-agent zdr-k8s-agent-abcde -c zdr-k8s-agent shows "
                 "why\n"},
        // An agent of little data may flush less often than the window.
        PairCase{"NeitherRoseNothingShowsWhy", Counters(1200, 0, 5400, 0, 1200, 600),
                 Counters(1200, 0, 5440, 0, 1320, 645), "", DataVerdict::kQuiet,
                 "[WARN] pod zdr-k8s-agent-abcde: kubelet metrics: no data sent in "
                 "the last "
                 "45s\n"},
        PairCase{"NeitherRoseADefiniteCause", Counters(0, 0, 5400, 0, 0, 600),
                 Counters(0, 0, 5440, 0, 0, 645), kNoSuchHost, DataVerdict::kFailing,
                 "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: \"... Error "
                 "scraping "
                 "metrics\\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", "
                 "\"data_type\": "
                 "\"metrics\", \"error\": \"Get "
                 "\\\"https://node-1:10250/stats/summary\\\": dial "
                 "tcp: lookup node-1 on 10.96.0.10:53: no such host ... (29 more "
                 "bytes)\": the "
                 "kubelet is addressed by node name and node-1 does not resolve "
                 "inside the "
                 "cluster: re-run with --kubelet-address ip\n"},
        // A kubelet scraped in the window is not why metrics were not sent.
        PairCase{"TheKubeletScrapedMeanwhile", Counters(1200, 0, 5400, 0, 1200, 600),
                 Counters(1200, 0, 5440, 0, 1320, 645), kNoSuchHost, DataVerdict::kQuiet,
                 "[WARN] pod zdr-k8s-agent-abcde: kubelet metrics: no data sent in "
                 "the last "
                 "45s\n"},
        // Judged on the second read alone: what it sent since it started.
        PairCase{"RestartedDuringTheWindow", Counters(1200, 0, 5400, 0, 1200, 600),
                 Counters(30, 0, 12, 0, 30, 8), "", DataVerdict::kSending,
                 "[WARN] pod zdr-k8s-agent-abcde: restarted during the window\n" + kSending},
        PairCase{"RestartedAndSentNothingSince", Counters(1200, 0, 5400, 0, 1200, 600),
                 Counters(0, 0, 12, 0, 30, 8), "", DataVerdict::kQuiet,
                 "[WARN] pod zdr-k8s-agent-abcde: restarted during the window\n"
                 "[WARN] pod zdr-k8s-agent-abcde: kubelet metrics: no data sent in "
                 "the last "
                 "45s\n"},
        PairCase{"QueueFull", Queued(Counters(1200, 0, 5400, 0, 1200, 600), 1500),
                 Queued(Counters(1320, 0, 5440, 0, 1320, 645), 1700), "", DataVerdict::kSending,
                 "[WARN] pod zdr-k8s-agent-abcde: the sending queue is filling (1700 "
                 "of 2000): "
                 "the gateway takes less than the agent sends\n" +
                     kSending},
        PairCase{"QueueGrewByMoreThanHalf", Counters(1200, 0, 5400, 0, 1200, 600),
                 Queued(Counters(1320, 0, 5440, 0, 1320, 645), 1100), "", DataVerdict::kSending,
                 "[WARN] pod zdr-k8s-agent-abcde: the sending queue is filling (1100 "
                 "of 2000): "
                 "the gateway takes less than the agent sends\n" +
                     kSending},
        PairCase{"MemoryLimiterRefused", Refused(Counters(1200, 0, 5400, 0, 1200, 600), 10),
                 Refused(Counters(1320, 0, 5440, 0, 1320, 645), 50), kRefusing,
                 DataVerdict::kSending,
                 "[WARN] pod zdr-k8s-agent-abcde: the memory limiter refused 40 "
                 "metric points "
                 "and 0 log records in the last 45s: raise the agent's memory "
                 "(--agent-memory, "
                 "--cluster-agent-memory)\n" +
                     kSending},
        PairCase{"MemoryLimiterSeenInTheLogOnly", Counters(1200, 0, 5400, 0, 1200, 600),
                 Counters(1320, 0, 5440, 0, 1320, 645), kRefusing, DataVerdict::kSending,
                 "[WARN] pod zdr-k8s-agent-abcde: the memory limiter refused 0 metric "
                 "points "
                 "and 0 log records in the last 45s: raise the agent's memory "
                 "(--agent-memory, "
                 "--cluster-agent-memory)\n" +
                     kSending}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row of the kubelet's causes, by the error of the scrape controller's line (as kNoSuchHost
// has it); errors from Go's net/http and crypto/x509.
TEST(KubeletCauseTest, EachScrapeErrorIsNamedByItsRow) {
  // The kind is the part that must stay stable: JudgeWindow puts a cause's kind behind the
  // signal's key in a finding, and ReadAgain compares kinds between two reads to see whether a
  // cause stays.
  struct Case {
    std::string error, hint;
    bool definite;
    std::string kind;
  };
  // The last row is the fallback: an error that fits none of the rows before it still gets a hint,
  // which sends the reader to the line itself, and is not definite.
  const Case cases[] = {
      {"dial tcp: lookup node-1 on 10.96.0.10:53: no such host",
       "the kubelet is addressed by node name and node-1 does not resolve inside the cluster: "
       "re-run with --kubelet-address ip",
       true, "kubelet no such host"},
      {"dial tcp 172.18.0.2:10250: connect: connection refused",
       "port 10250 of the node is not reachable from pods: a network policy or firewall", false,
       "kubelet connection refused|i/o timeout"},
      {"Forbidden (user=system:serviceaccount:zandrel-collector-agent:zdr-k8s-agent)",
       "the service account may not read nodes/stats", true, "kubelet 403|Forbidden"},
      {"tls: failed to verify certificate: x509: certificate signed by unknown authority",
       "the kubelet's certificate is not accepted (x509)", true, "kubelet x509"},
      {"EOF", "the kubelet scrape fails: the line says why", false, "kubelet"},
  };
  for (const Case& c : cases) {
    std::string line = kNoSuchHost;
    const std::string known = "dial tcp: lookup node-1 on 10.96.0.10:53: no such host";
    // Swaps the error alone, so the rest of the line still reads as a kubelet scrape failure. The
    // known text must occur in kNoSuchHost: if it did not, find would return npos and replace
    // would throw.
    line.replace(line.find(known), known.size(), c.error);
    const AgentLog log = ReadAgentLog(line, "node-1");
    // An assertion that ends the test, as the checks below dereference the optional.
    ASSERT_TRUE(log.kubeletScrape) << c.error;
    EXPECT_EQ(log.kubeletScrape->hint, c.hint) << c.error;
    EXPECT_EQ(log.kubeletScrape->definite, c.definite) << c.error;
    EXPECT_EQ(log.kubeletScrape->kind, c.kind) << c.error;
  }
}

// Must equal the command ReadPodLog builds for a log limited by time, character for character,
// since the runner's answers are set by command text. A change of kLogSince or of the options has
// to be repeated here.
std::string LogSince(const std::string& pod) {
  return "kubectl logs -n zandrel-collector-agent -c zdr-k8s-agent --since=2m --tail=50 -- " + pod;
}

// A window of 45 s over the one per-node pod, whose pages and logs come in the order given.
struct Check {
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  // An answer of its own is set for each expected read, so the lists must follow the order of the
  // reads: the first page, the early second look if there is one, then the end of the window.
  // Answers to other commands, such as the full pod listing, have to be set on runner before this
  // is called.
  DataFlow Run(const std::vector<std::string>& pages, const std::vector<std::string>& logs) {
    runner.On(kAgentPodLines, Ok(kNodeOnly));
    for (const std::string& page : pages) runner.On(MetricsRead(kPod), Ok(page));
    for (const std::string& log : logs) runner.On(LogSince(kPod), Ok(log));
    DataCheckLimits limits = kStatusDataCheck;
    return CheckDataFlow(runner, sleeper, out, limits);
  }
  // Recorded metrics reads carry a "& " in front of the command, which the text given to On does
  // not have.
  int Reads() const {
    return static_cast<int>(
        std::count(runner.calls.begin(), runner.calls.end(), "& " + MetricsRead(kPod)));
  }
};

// A definite cause seen at the first read is looked at again after 5 s: still there, with
// nothing of its signal sent, it is the verdict then; gone, the window is judged as usual.
TEST(DataWindowCauseTest, ACauseSeenTwiceIsAVerdictAfterFiveSecondsOneThatClearsIsNot) {
  // The window is the time between the two reads that were judged, while slept adds up all waits.
  // Reads also counts an early second look whose result was put aside.
  struct Case {
    const char* what;
    std::vector<std::string> pages, logs;
    DataVerdict verdict;
    int window, slept, reads;  // seconds, seconds, metrics reads
    std::string shown;
  };
  // In the first case points stay at 0 and the same cause is in both logs, so the pod is decided
  // after 5 s and the long wait is left out. In the second the cause is gone after 5 s: ReadAgain
  // puts the first counters back, a further 40 s are slept, and the last page is compared with the
  // first read, 0 to 120 points over 45 s. The third has no logs because nothing calls for one:
  // both signals have totals, no failures are counted and both rise.
  for (const Case& c : std::vector<Case>{
           {"seen on both reads",
            {NodeMetricsPage(0, 0, 40, 0, 0, 831), NodeMetricsPage(0, 0, 80, 0, 0, 1662)},
            {kNoSuchHost, kNoSuchHost},
            DataVerdict::kFailing,
            5,
            5,
            2,
            "Reading the agents' counters twice, 45s apart.\n"},
           {"seen once, then sending",
            {NodeMetricsPage(0, 0, 40, 0, 0, 831), NodeMetricsPage(0, 0, 80, 0, 0, 1662),
             NodeMetricsPage(120, 0, 120, 0, 120, 1662)},
            {kNoSuchHost, ""},
            DataVerdict::kSending,
            45,
            45,
            3,
            "Reading the agents' counters twice, 45s apart..\n"},
           {"no cause at the first read",
            {NodeMetricsPage(100, 0, 40, 0, 100, 0), NodeMetricsPage(220, 0, 80, 0, 220, 0)},
            {},
            DataVerdict::kSending,
            45,
            45,
            2,
            "Reading the agents' counters twice, 45s apart.\n"},
       }) {
    SCOPED_TRACE(c.what);
    // A new one for each case, so that recorded calls, output and time slept start from nothing.
    Check check;
    DataFlow flow = check.Run(c.pages, c.logs);
    EXPECT_EQ(flow.pods[0].verdict, c.verdict);
    EXPECT_EQ(flow.pods[0].window, std::chrono::seconds(c.window));
    EXPECT_EQ(check.sleeper.total, std::chrono::seconds(c.slept));
    EXPECT_EQ(check.Reads(), c.reads);
    // Each wait prints one dot, so the number of dots tells whether there was one wait or two.
    EXPECT_EQ(check.out.out, c.shown);
  }
}

// A collector that started again within the window because it ran out of memory: the pods are
// listed in full once more, and the finding says why.
TEST(DataWindowCauseTest, ARestartForWantOfMemoryIsNamed) {
  Check check;
  // Set before Run, which makes the listing at its end. The pod's name must be the same as in
  // kNodeOnly, as ReadWindow matches the two by name before it looks at the last termination
  // reason.
  check.runner.On(testsupport::kPodsRead, Ok(testsupport::PodLines(R"({"items": [
        {"metadata": {"name": "zdr-k8s-agent-abcde", "labels": {"app": "zdr-k8s-agent"}},
         "spec": {"nodeName": "node-1"},
         "status": {"phase": "Running", "conditions": [{"type": "Ready", "status": "True"}],
                    "containerStatuses": [{"name": "zdr-k8s-agent", "ready": true,
                                           "restartCount": 1, "state": {"running": {}},
                                           "lastState": {"terminated": {"reason": "OOMKilled",
                                                                        "exitCode": 137}}}]}}]})")));
  // The restart is recognised by counters that fell, 1200 to 30 points sent. WantsLog compares
  // with the first read too, so it asks for a log although none is given here; the restart note
  // does not depend on it.
  DataFlow flow = check.Run(
      {NodeMetricsPage(1200, 0, 5400, 0, 1200, 0), NodeMetricsPage(30, 0, 12, 0, 30, 0)}, {});
  // Only the start is compared, as the collector sent 30 points since it began again and the text
  // goes on after this note.
  EXPECT_THAT(FormatDataVerdict(flow, false),
              ::testing::StartsWith("[WARN] pod zdr-k8s-agent-abcde: restarted during the window "
                                    "(OOMKilled: raise its memory limit)\n"));
  // The full listing is large on big clusters, so it must be made once for the whole check,
  // however many pods restarted.
  EXPECT_EQ(
      std::count(check.runner.calls.begin(), check.runner.calls.end(), testsupport::kPodsRead), 1);
}

// Pods alike in signal and cause are one finding: the first in full, then how many more and
// at most five of their names.
TEST(DataWindowGroupTest, PodsAlikeAreOneFinding) {
  DataFlow flow;
  flow.window = std::chrono::seconds(45);
  for (int i = 0; i < 8; ++i) {
    PodDataFlow pod;
    pod.name = "zdr-k8s-agent-" + std::to_string(i);
    pod.node = "node-" + std::to_string(i);
    pod.nodeAgent = true;
    // The last pod is quiet and has no missing signal, but it does carry the queue note. Notes and
    // missing signals are thus grouped over different sets of pods.
    pod.verdict = i < 7 ? DataVerdict::kFailing : DataVerdict::kQuiet;
    // The hints differ by node name and the fourth field is the same, so the pods can be one
    // finding only if they are grouped by that key and not by the text shown.
    if (i < 7)
      pod.missing = {{Signal::kMetrics,
                      "the kubelet is addressed by node name and node-" + std::to_string(i) +
                          " does not resolve",
                      "", "metrics kubelet no such host"}};
    pod.notes = {{"queue", "the sending queue is filling"}};
    flow.pods.push_back(pod);
  }
  // Leaves the note on pods 0 and 2 to 7: the first is shown in full, six more are counted, five
  // of them are named and "..." stands for pod 7. The missing signal is on pods 0 to 6, so there
  // the names run from 1 to 5.
  flow.pods[1].notes.clear();
  EXPECT_EQ(FormatDataVerdict(flow, false),
            "[WARN] pod zdr-k8s-agent-0: the sending queue is filling\n"
            "    (and 6 more pods alike: zdr-k8s-agent-2, zdr-k8s-agent-3, zdr-k8s-agent-4, "
            "zdr-k8s-agent-5, zdr-k8s-agent-6, ...)\n"
            "  - pod zdr-k8s-agent-0: kubelet metrics not sent: the kubelet is addressed by "
            "node name and node-0 does not resolve\n"
            "    (and 6 more pods alike: zdr-k8s-agent-1, zdr-k8s-agent-2, zdr-k8s-agent-3, "
            "zdr-k8s-agent-4, zdr-k8s-agent-5, ...)\n");
}

// The table keeps within 80 columns whatever it shows: long names, counters of billions and
// their changes after a window. Counters of a million and more are shortened.
TEST(DataTableTest, EveryLineFitsEightyColumns) {
  DataFlow flow;
  flow.window = std::chrono::seconds(45);
  // The short name fits beside the pod's. The long one has 49 characters and would make a line of
  // 91 behind the 42 columns that the pod's name takes, so it moves to a line of its own.
  for (const char* node : {"node-1", "gke-production-cluster-default-pool-1a2b3c4d-x9z8"}) {
    PodDataFlow pod;
    pod.name = "zdr-k8s-cluster-agent-5c7d9c8f6b-x2k4p";
    pod.node = node;
    pod.nodeAgent = true;
    // Chosen for the changes as much as for the totals: 4.5e12 to 4.6e12 is +100G and 9.9e11 to
    // 1e12 is +10G. Log records go from 999999 to 1234567, where the total is shortened to 1.2M
    // but the change, 234568, is below a million and is written out.
    pod.before = Counters(4.5e12, 9.9e11, 999999, 0, 4.5e12, 10);
    pod.counters = Counters(4.6e12, 1e12, 1234567, 3, 4.6e12, 55);
    pod.counters.queueSize = 1999;
    pod.window = std::chrono::milliseconds(45000);
    flow.pods.push_back(pod);
  }
  const std::string table = FormatDataTable(flow);
  EXPECT_EQ(table,
            "  POD                                     NODE\n"
            "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n"
            "  zdr-k8s-cluster-agent-5c7d9c8f6b-x2k4p  node-1\n"
            "    4.6T/1.0T           1.2M/3               4.6T/0                   1999/2000\n"
            "    +100G/+10G          +234568/+3           +100G/+0                 in 45s\n"
            "  zdr-k8s-cluster-agent-5c7d9c8f6b-x2k4p\n"
            "    on gke-production-cluster-default-pool-1a2b3c4d-x9z8\n"
            "    4.6T/1.0T           1.2M/3               4.6T/0                   1999/2000\n"
            "    +100G/+10G          +234568/+3           +100G/+0                 in 45s\n");
  std::string_view rest = table;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // The position of the line break in the remaining text is the length of the line, so exactly
    // 80 characters still pass.
    EXPECT_LE(end, 80u) << rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
}

}  // namespace
}  // namespace installer
