/*
 * Runs the installed command-line tool with --status and with --context against a fake kubectl,
 * and checks what it prints, how it exits and which kubectl commands it ran. A test hands
 * arguments and FAKE_* variables to the fixture's Run; the variables choose what the fake cluster
 * answers, and Calls then gives the kubectl runs in order. The expected text is put together from
 * shared pieces in the order the tool prints them, so a moved or repeated section fails the
 * comparison as a wrong word does. Exit status 0 stands for an agent that is ready and sending, 1
 * for a status that could not be had, and 3 for an agent that is installed but not ready or not
 * sending. The JSON and YAML tests hold both forms to one value and read the YAML back with an
 * independent parser.
 */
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

// The text form prints this on standard output; with -o json or yaml the same text moves to
// standard error, so that standard output holds the document alone.
const std::string kBanner =
    "[INFO] Zandrel K8s Agent v1.0.0\n" + std::string(50, '=') + "\n\n" + kFakeCluster;
const std::string kReport =
    testsupport::ExpectedStatusReport(kFakeListings[0], kFakeListings[1], kFakeListings[2]);
// The heading is a blank line, a rule of 50 signs, the title, the rule again and a blank line. The
// test of the failing agent builds the same heading by hand, because its table has one pod instead
// of the usual ones.
const std::string kDataFlow =
    "\n" + std::string(50, '=') + "\nData flow\n" + std::string(50, '=') + "\n\n" + kFakeWindowFlow;
const std::string kTestdata = ZKA_TESTDATA;

// Keeps the order of the runs and drops the other fields of a call, so that a test can match the
// argument list of the n-th kubectl run by its index.
std::vector<std::vector<std::string>> ArgsOf(const std::vector<KubectlCall>& calls) {
  std::vector<std::vector<std::string>> args;
  for (const auto& call : calls) args.push_back(call.args);
  return args;
}

// What the fake's installed agent, by an earlier version without the record, says of itself.
const std::string kInstalledLine =
    "Installed: by an earlier version (no record); gateway gw.example:4318; unit u1;\n"
    "  cluster name test-cluster\nToken: expiry unknown\n";

// No variables are passed, so the fake gives its default answers: 2 of 2 DaemonSet pods and 1 of 1
// Deployment replicas. The comparison is of the whole output, which also fixes the order: banner,
// installed line, readiness, the window's message, data flow, report.
TEST_F(E2ETest, StatusOfAReadyAgentNeedsNoGatewayAndWaitsForNothing) {
  auto result = Run({"--status", kFakeWindow});

  EXPECT_EQ(result.out, kBanner + kInstalledLine +
                            "DaemonSet ready: 2/2 pods\n"
                            "Cluster-agent Deployment ready: 1/1\n" +
                            kFakeWindowRead + kDataFlow + kReport);
  // In the text form the banner and the window's message belong to standard output, so a run that
  // ends well leaves standard error empty. The JSON cases below expect the opposite split.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  // The kubeconfig read and the server asked first; each agent's page read twice, and no log
  // of agents that sent.
  EXPECT_EQ(Calls().size(), 13u);
}

TEST_F(E2ETest, StatusOfAnAgentWhoseSendsFailEndsWithStatus3) {
  // The page has a single counter, 7 log records that failed, and none for records sent or for
  // metrics. The text form shows what is absent as 0, hence 0/7 for the records and 0/0 for the
  // points, while the JSON form writes null for it.
  const std::string failing = scratch.Write(
      "failing.txt", "otelcol_exporter_send_failed_log_records_total{exporter=\"otlphttp\"} 7\n");
  // The totals read once, as an agent that never sent shows it.
  auto result = Run({"--status", "--window=0s"}, {{"FAKE_METRICS", failing}});

  // Both agents get the same page but are judged by different signals: the cluster agent only by
  // its metrics, the node's agent by kubelet metrics and by logs. That is why the 7 failed records
  // are reported for the node's agent alone. A counter that failed gives a cause and a command to
  // look further, and one that is merely absent gives "nothing sent yet".
  EXPECT_THAT(
      result.out,
      testing::HasSubstr(
          "  zdr-k8s-agent-abcde                node-1\n"
          "    0/0                 0/7                  0/0                      -\n"
          "(--window 0s: the totals since each agent started, read once)\n"
          "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent: nothing\n"
          "    sent yet\n"
          "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: nothing sent yet\n"
          "  - pod zdr-k8s-agent-abcde: pod logs not sent: 7 log records failed to send,\n"
          "    none sent:\n"
          "    kubectl logs -n zandrel-collector-agent zdr-k8s-agent-abcde -c zdr-k8s-agent\n"
          "    shows why\n"));
  EXPECT_EQ(result.err,
            "[ERROR] Agent running but its data does not reach the gateway: see above\n");
  // Both workloads can be ready and the status still be 3: a ready agent whose data does not
  // arrive counts as a failure. A script can tell this from 1, which means that the status itself
  // could not be had.
  EXPECT_EQ(result.exitCode, 3);
}

TEST_F(E2ETest, StatusOfAFailingAgentEndsWithTheDiagnosis) {
  // The fifth number of FAKE_DAEMONSET is the count of ready pods: with 1 there, the line reads
  // "1/2 pods". One of the JSON cases leaves that number out.
  auto result = Run({"--status", kFakeWindow}, {{"FAKE_DAEMONSET", "2 2 2 2 1"},
                                                {"FAKE_PODS", kTestdata + "/pods_crashloop.tsv"},
                                                {"FAKE_LOG", kTestdata + "/log_unmatched.txt"}});

  // The data check reads the one ready pod of the diagnosis's reading.
  const std::string dataFlow =
      kFakeWindowRead + "\n" + std::string(50, '=') + "\nData flow\n" + std::string(50, '=') +
      "\n\n"
      "  POD                               NODE\n"
      "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n"
      "  zdr-k8s-cluster-agent-6b9d-q2w8r  worker-2\n"
      "    240/0               80/0                 -                        0/1000\n"
      "    +120/+0             +40/+0               -                        in 1s\n"
      "Data reaches the gateway: 1 of 1 agents read are sending (in the last 1s)\n";
  // The table's second line is the totals at the end of the window and the third the change within
  // it: 240 points in all, of which 120 came in the last second. The closing line counts the
  // agents that were read, so it says 1 of 1 although only 1 of 2 DaemonSet pods is ready. The
  // diagnosis comes last, after the report.
  EXPECT_EQ(result.out, kBanner + kInstalledLine +
                            "DaemonSet not ready: 1/2 pods\n"
                            "Cluster-agent Deployment ready: 1/1\n" +
                            dataFlow + kReport +
                            testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding));
  // The data that was read does reach the gateway here, so the status 3 and its message come from
  // the missing pod alone.
  EXPECT_EQ(result.err, "[ERROR] Agent installed but not ready: see the diagnosis above\n");
  EXPECT_EQ(result.exitCode, 3);

  // One read of the pods serves the data check, the report and the diagnosis.
  const std::string ns = "zandrel-collector-agent";
  auto calls = ArgsOf(Calls());
  // This has to stop the test when it fails, because the checks below index the list up to 13 and
  // would read past the end of a shorter one.
  ASSERT_EQ(calls.size(), 14u);
  EXPECT_THAT(calls[4], ElementsAreArray(installer::InstalledAgentArgs()));
  EXPECT_THAT(calls[5], ElementsAreArray(installer::AgentPodsArgs()));
  // The same page is read at the start and at the end of the window, and the change is the
  // difference of the two. The read goes through the API server's proxy to port 8888 of the pod,
  // so the tool needs no network path of its own to the pod.
  for (size_t read : {6, 7})
    EXPECT_THAT(calls[read],
                ElementsAre("get", "--raw",
                            "/api/v1/namespaces/" + ns +
                                "/pods/zdr-k8s-cluster-agent-6b9d-q2w8r:8888/proxy/metrics"));
  // With --previous kubectl prints the log of the container's last ended run, which is where a
  // container that keeps crashing shows its reason. The "--" ends the options, so the pod's name
  // after it can only be taken as a name.
  EXPECT_THAT(calls[11], ElementsAre("logs", "-n", ns, "-c", "zdr-k8s-agent", "--tail=50",
                                     "--previous", "--", "zdr-k8s-agent-7xk2p"));
  EXPECT_THAT(calls[12], ElementsAreArray(installer::WarningEventsArgs()));
  EXPECT_THAT(calls[13], ElementsAreArray(installer::NodesArgs()));
}

TEST_F(E2ETest, StatusOfAnAgentNeverInstalled) {
  auto result = Run({"--status"}, {{"FAKE_NOT_INSTALLED", "1"}});

  EXPECT_EQ(result.out, kBanner);
  // Only the tool's own lines: the namespace that is not there says it, and nothing more is read.
  EXPECT_EQ(result.err, "[ERROR] Status failed: the agent is not installed in this cluster\n");
  // Status 1 and not 3: there is no installed agent whose state could be judged, and so neither a
  // report nor a diagnosis follows the banner.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(E2ETest, StatusWithoutKubectl) {
  // Removing the fake is not enough, since a kubectl elsewhere on the machine's PATH would then be
  // found. PATH is therefore narrowed to the directory the fake was just taken from.
  std::filesystem::remove(bin + "/kubectl");
  auto result = Run({"--status"}, {{"PATH", bin}});

  // The first kubectl run, before the banner, fails: nothing more is tried.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "[ERROR] Status failed: exec: \"kubectl\": executable file not found in $PATH\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A document read back by a reader of its form (Python's json, or PyYAML, a YAML 1.1 reader
// that takes unquoted dates, truth values and numbers for what they look like), written out
// again as JSON: equal texts hold the same value, with the keys in the same order.
std::string ReadBack(const std::string& form, const std::string& document) {
  // The document goes in on standard input and the form as the script's argument, where "yaml"
  // picks the YAML reader and another word the JSON one. json.dumps writes the keys in the order
  // they were read, so two documents with the same values in another order give different texts. A
  // YAML date left unquoted becomes a date object, which json.dumps refuses, and the script then
  // ends with an error.
  auto result =
      testsupport::RunProcess({"/usr/bin/env", "python3", "-c",
                               "import json, sys, yaml\n"
                               "read = yaml.safe_load if sys.argv[1] == 'yaml' else json.load\n"
                               "print(json.dumps(read(sys.stdin)))\n",
                               form},
                              testsupport::EnvironmentWith({}), document);
  // Without these two checks, two documents that both fail to parse would give two empty texts,
  // and the caller would find them equal. The document is printed with the failure because the
  // parser's message alone does not show it.
  EXPECT_EQ(result.err, "") << document;
  EXPECT_EQ(result.exitCode, 0);
  return result.out;
}

TEST_F(E2ETest, StatusAsJsonIsTheOnlyThingOnStandardOutput) {
  // One run in both forms: the variables for the fake, the exact JSON, the exact standard error
  // and the exit status. The window comes last and has a default, so a case names it only when it
  // reads the totals once.
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string out, err;
    int status;
    std::string window = kFakeWindow;
  };
  const std::string failing = scratch.Write(
      "failing.txt", "otelcol_exporter_send_failed_log_records_total{exporter=\"otlphttp\"} 7\n");
  // Both agent pods as the fake lists them, with the counters read from each, the signals
  // each misses (the cluster agent's first), and the window's change ("null" for one read).
  auto dataFlow = [](const std::string& change, const std::string& counters,
                     const std::string& missingCluster, const std::string& missingNode) {
    // While rows is empty the loop is at the cluster agent, so there is no comma before the entry
    // and missingCluster is used; on the second pass rows has text, which gives the comma and
    // missingNode. The right side is worked out in full before it is appended, so both tests of
    // rows.empty() see the same state.
    std::string rows;
    for (const char* pod : {"zdr-k8s-cluster-agent-5c7d9-x2k4p", "zdr-k8s-agent-abcde"})
      rows += std::string(rows.empty() ? "" : ",\n") + "    {\n      \"change\": " + change +
              ",\n" + counters +
              "      \"missing\": " + (rows.empty() ? missingCluster : missingNode) +
              ",\n      \"node\": \"node-1\",\n      \"pod\": \"" + pod +
              "\",\n      \"window\": " + (change == "null" ? "null" : "1") + "\n    }";
    return "  \"dataFlow\": [\n" + rows + "\n  ],\n";
  };
  // The totals are those of the second read: 240 points, of which the window added 120, and 80
  // records, of which it added 40. A failure counter that the page does not expose is null among
  // the totals but 0 in the change.
  const std::string sending = dataFlow(
      "{\n        \"kubeletMetricsErrored\": 0,\n        \"kubeletMetricsScraped\": 120,\n"
      "        \"logRecordsFailed\": 0,\n        \"logRecordsSent\": 40,\n"
      "        \"metricPointsFailed\": 0,\n        \"metricPointsSent\": 120\n      }",
      "      \"kubeletMetricsErrored\": 0,\n      \"kubeletMetricsScraped\": 240,\n"
      "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": 80,\n"
      "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": 240,\n",
      "[]", "[]");
  // The pieces are joined in alphabetical order of their keys, which is the order of the keys in
  // the document: daemonSet, dataFlow, deployment, findings, installed, status, token. A new key
  // has to go into its place in that order in each case.
  const std::string readyWorkloads =
      "{\n  \"daemonSet\": {\n    \"desired\": 2,\n    \"ready\": true,\n    \"readyPods\": 2,\n"
      "    \"updated\": 2\n  },\n";
  const std::string readyDeployment =
      "  \"deployment\": {\n    \"ready\": true,\n"
      "    \"readyReplicas\": 1,\n    \"updated\": 1\n  },\n";
  // The JSON counterpart of kInstalledLine: without a record, the time, the installer and the
  // settings are null, while the gateway, the unit and the cluster name are still known.
  const std::string installed =
      "  \"installed\": {\n    \"at\": null,\n    \"by\": null,\n"
      "    \"clusterName\": \"test-cluster\",\n    \"gateway\": \"gw.example:4318\",\n"
      "    \"settings\": null,\n    \"unit\": \"u1\"\n  },\n";
  // The cases are an agent that is ready and sending, one with a missing pod count, one that sends
  // nothing, and none installed. The status in the document equals the exit status in each of
  // them. In the third no window is waited for, so its message is absent from standard error. In
  // the last the workloads, the installation and the token are null, the lists are empty rather
  // than null, and an "error" key appears, so a reader can go through the lists without a check.
  const Case cases[] = {
      {{},
       readyWorkloads + sending + readyDeployment + "  \"findings\": [],\n" + installed +
           "  \"status\": 0,\n  \"token\": {\n    \"expiresAt\": null,\n    \"source\": "
           "\"record\"\n  }\n}\n",
       kBanner + kFakeWindowRead,
       0},
      // kubectl leaves out a count that is zero: null, not 0.
      {{{"FAKE_DAEMONSET", "1 1 2 2"}},
       "{\n  \"daemonSet\": {\n    \"desired\": 2,\n    \"ready\": false,\n"
       "    \"readyPods\": null,\n    \"updated\": 2\n  },\n" +
           sending + readyDeployment +
           "  \"findings\": [\n    {\n      \"definite\": false,\n"
           "      \"hint\": \"the agent may still be starting; check again with --status\",\n"
           "      \"what\": \"no failing pod found\"\n    }\n  ],\n" +
           installed +
           "  \"status\": 3,\n  \"token\": {\n    \"expiresAt\": null,\n    \"source\": "
           "\"record\"\n  }\n}\n",
       kBanner + kFakeWindowRead +
           "[ERROR] Agent installed but not ready: see the diagnosis above\n",
       3},
      // Ready, but the pods fail without sending, their totals read once: a counter not
      // exposed is null.
      {{{"FAKE_METRICS", failing}, {"FAKE_LOG", failing}},
       readyWorkloads +
           dataFlow(
               "null",
               "      \"kubeletMetricsErrored\": null,\n      \"kubeletMetricsScraped\": null,\n"
               "      \"logRecordsFailed\": 7,\n      \"logRecordsSent\": null,\n"
               "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": null,\n",
               "[\n        {\n          \"cause\": \"nothing sent yet\",\n"
               "          \"signal\": \"metrics\"\n        }\n      ]",
               "[\n        {\n          \"cause\": \"nothing sent yet\",\n"
               "          \"signal\": \"metrics\"\n        },\n        {\n"
               "          \"cause\": \"7 log records failed to send, none sent: kubectl logs -n "
               "zandrel-collector-agent zdr-k8s-agent-abcde -c zdr-k8s-agent shows why\",\n"
               "          \"signal\": \"logs\"\n        }\n      ]") +
           readyDeployment + "  \"findings\": [],\n" + installed +
           "  \"status\": 3,\n  \"token\": {\n    \"expiresAt\": null,\n    \"source\": "
           "\"record\"\n  }\n}\n",
       kBanner + "[ERROR] Agent running but its data does not reach the gateway: see above\n",
       3,
       "--window=0s"},
      {{{"FAKE_NOT_INSTALLED", "1"}},
       "{\n  \"daemonSet\": null,\n  \"dataFlow\": [],\n  \"deployment\": null,\n"
       "  \"error\": \"the agent is not installed in this cluster\",\n  \"findings\": [],\n"
       "  \"installed\": null,\n  \"status\": 1,\n  \"token\": null\n}\n",
       kBanner + "[ERROR] Status failed: the agent is not installed in this cluster\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto result = Run({"--status", "-o", "json", c.window}, c.vars);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.status);
    // The same object as YAML, with the same lines on standard error and the same status.
    auto yaml = Run({"--status", "--output=yaml", c.window}, c.vars);
    // The YAML is compared with the expected JSON, not with what the JSON run printed, so this
    // check holds on its own even when the JSON run fails.
    EXPECT_EQ(ReadBack("yaml", yaml.out), ReadBack("json", c.out));
    EXPECT_EQ(yaml.err, c.err);
    EXPECT_EQ(yaml.exitCode, c.status);
    // The report's kubectl tables are not run.
    for (const auto& call : Calls()) EXPECT_NE(call.args.back(), "wide");
  }
}

// A name is cluster text: a byte of it that is not UTF-8 stays in the JSON, escaped as the
// display rule writes it, never dropped.
TEST_F(E2ETest, StatusAsJsonReplacesBytesThatAreNotUtf8) {
  // The first literal is split after \xff because a hex escape takes in each hex digit that
  // follows: written together, the 1 would become part of the escape. The tab after \xe9 ends that
  // escape without a split. One bad byte is in a node's name and the other in a pod's name, the
  // two fields that reach the document.
  const std::string pods =
      scratch.Write("pods.txt",
                    "zdr-k8s-cluster-agent-5c7d9-x2k4p\tnode-\xff"
                    "1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\n"
                    "zdr-k8s-agent-\xe9\tnode-1\tzdr-k8s-agent\tRunning\t\tTrue\n");
  auto result = Run({"--status", "-o", "json", kFakeWindow}, {{"FAKE_RUNNING_PODS", pods}});
  // The agent whose name is no object name is not read; the other one sends.
  EXPECT_EQ(result.out,
            "{\n  \"daemonSet\": {\n    \"desired\": 2,\n    \"ready\": true,\n"
            "    \"readyPods\": 2,\n    \"updated\": 2\n  },\n"
            "  \"dataFlow\": [\n    {\n"
            "      \"change\": {\n        \"kubeletMetricsErrored\": 0,\n"
            "        \"kubeletMetricsScraped\": 120,\n        \"logRecordsFailed\": 0,\n"
            "        \"logRecordsSent\": 40,\n        \"metricPointsFailed\": 0,\n"
            "        \"metricPointsSent\": 120\n      },\n"
            "      \"kubeletMetricsErrored\": 0,\n      \"kubeletMetricsScraped\": 240,\n"
            "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": 80,\n"
            "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": 240,\n"
            "      \"missing\": [],\n      \"node\": \"node-\\\\xff1\",\n"
            "      \"pod\": \"zdr-k8s-cluster-agent-5c7d9-x2k4p\",\n      \"window\": 1\n"
            "    },\n    {\n      \"change\": null,\n"
            "      \"kubeletMetricsErrored\": null,\n      \"kubeletMetricsScraped\": null,\n"
            "      \"logRecordsFailed\": null,\n      \"logRecordsSent\": null,\n"
            "      \"metricPointsFailed\": null,\n      \"metricPointsSent\": null,\n"
            "      \"missing\": [],\n      \"node\": \"node-1\",\n      \"pod\": "
            "\"zdr-k8s-agent-\\\\xe9\",\n      \"window\": null\n    }\n  ],\n"
            "  \"deployment\": {\n    \"ready\": true,\n    \"readyReplicas\": 1,\n"
            "    \"updated\": 1\n  },\n  \"findings\": [],\n  \"installed\": {\n"
            "    \"at\": null,\n    \"by\": null,\n    \"clusterName\": \"test-cluster\",\n"
            "    \"gateway\": \"gw.example:4318\",\n    \"settings\": null,\n"
            "    \"unit\": \"u1\"\n  },\n  \"status\": 0,\n"
            "  \"token\": {\n    \"expiresAt\": null,\n    \"source\": \"record\"\n  }\n}\n");
  // Four backslashes in the expected literal are two in the JSON and one in the value read from
  // it, so a reader gets the node's name with a visible \xff in place of the byte.
  EXPECT_EQ(result.err, kBanner + kFakeWindowRead);
  // An agent that was not read has null counters and an empty "missing" list: nothing is claimed
  // about its data, and so it does not turn the status into 3.
  EXPECT_EQ(result.exitCode, 0);
  auto yaml = Run({"--status", "-o", "yaml", kFakeWindow}, {{"FAKE_RUNNING_PODS", pods}});
  EXPECT_EQ(ReadBack("yaml", yaml.out), ReadBack("json", result.out));
  EXPECT_EQ(yaml.exitCode, 0);
}

// What the installed agent recorded is outside text that may look like a date, a number or a
// truth value: in YAML it stays a string, and the whole document reads back as the JSON one.
TEST_F(E2ETest, StatusAsYamlKeepsStringsThatLookLikeOtherValues) {
  // The first line holds the annotations, in which the settings are a JSON text inside a JSON
  // string, and the second the container's variables. Unquoted, a YAML 1.1 reader would take "yes"
  // for true, 0123 for the octal number 83 and the time for a date.
  const std::string record = scratch.Write(
      "record.txt",
      R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 1.0.0",)"
      R"("agent.zandrel.io/installed-at":"2026-01-02T03:04:05Z",)"
      R"("agent.zandrel.io/settings":"{\"agent-memory\":\"1Gi\",\"no-proxy\":\"10.0.0.1\"}"})"
      "\n"
      R"([{"name":"K8S_CLUSTER_NAME","value":"yes"},{"name":"OU","value":"0123"},)"
      R"({"name":"GATEWAY_OTLP_ENDPOINT","value":"https://10.0.0.9:4318"}])"
      "\n");
  // The totals read once: the record is what this is about.
  auto json = Run({"--status", "-o", "json", "--window=0s"}, {{"FAKE_INSTALLED", record}});
  // The JSON run is the measure for the YAML run below, so there is no point in going on when it
  // failed.
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // The settings come out as an object of their own, not as the escaped text they were recorded
  // in, and the gateway is shown without its scheme.
  EXPECT_THAT(json.out, ::testing::HasSubstr("  \"installed\": {\n"
                                             "    \"at\": \"2026-01-02T03:04:05Z\",\n"
                                             "    \"by\": \"zandrel-k8s-agent 1.0.0\",\n"
                                             "    \"clusterName\": \"yes\",\n"
                                             "    \"gateway\": \"10.0.0.9:4318\",\n"
                                             "    \"settings\": {\n"
                                             "      \"agent-memory\": \"1Gi\",\n"
                                             "      \"no-proxy\": \"10.0.0.1\"\n"
                                             "    },\n"
                                             "    \"unit\": \"0123\"\n"
                                             "  },\n"));
  auto yaml = Run({"--status", "-o", "yaml", "--window=0s"}, {{"FAKE_INSTALLED", record}});
  // With a window of 0s there is one read, so the totals are 120 and 40, where the runs with a
  // window above end at 240 and 80. Change and window are null, since one read gives no
  // difference.
  const std::string pod =
      "  kubeletMetricsScraped: 120\n  logRecordsFailed: null\n  logRecordsSent: 40\n"
      "  metricPointsFailed: null\n  metricPointsSent: 120\n  missing: []\n  node: node-1\n";
  // The whole text is compared because the quotes matter: "yes" and the strings that begin with a
  // digit carry them, while the installer's name and the pod names stay plain. Reading the
  // document back would not show a quote too many.
  EXPECT_EQ(yaml.out,
            "daemonSet:\n  desired: 2\n  ready: true\n  readyPods: 2\n  updated: 2\n"
            "dataFlow:\n- change: null\n  kubeletMetricsErrored: 0\n" +
                pod +
                "  pod: zdr-k8s-cluster-agent-5c7d9-x2k4p\n  window: null\n"
                "- change: null\n  kubeletMetricsErrored: 0\n" +
                pod +
                "  pod: zdr-k8s-agent-abcde\n  window: null\n"
                "deployment:\n  ready: true\n  readyReplicas: 1\n  updated: 1\n"
                "findings: []\n"
                "installed:\n"
                "  at: \"2026-01-02T03:04:05Z\"\n"
                "  by: zandrel-k8s-agent 1.0.0\n"
                "  clusterName: \"yes\"\n"
                "  gateway: \"10.0.0.9:4318\"\n"
                "  settings:\n"
                "    agent-memory: \"1Gi\"\n"
                "    no-proxy: \"10.0.0.1\"\n"
                "  unit: \"0123\"\n"
                "status: 0\n"
                "token:\n  expiresAt: null\n  source: record\n");
  EXPECT_EQ(ReadBack("yaml", yaml.out), ReadBack("json", json.out));
  EXPECT_EQ(yaml.err, json.err);
  EXPECT_EQ(yaml.exitCode, 0);
}

TEST_F(E2ETest, ChosenContextReachesEveryKubectlRunAndNamesTheCluster) {
  // The context's name has a space in it, so it shows both a command line put together without
  // quotes and an argument split in two. No --cluster-name is given, and the context's name takes
  // its place.
  auto result = Run({"--gateway", "gw", "--ou", "u", "--token", "t", "--context", "prod 1"},
                    {{"FAKE_CONTEXTS", "other prod 1"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::HasSubstr("Cluster name from --context: prod 1\n"));
  EXPECT_THAT(result.out,
              ::testing::HasSubstr("    zandrel-k8s-agent --uninstall --context 'prod 1'\n"));
  auto calls = ArgsOf(Calls());
  ASSERT_FALSE(calls.empty());
  // The first run is already bound to the chosen context: it looks the context up in the
  // kubeconfig, and --minify limits the answer to what that context uses.
  EXPECT_THAT(calls[0], ElementsAre("--context", "prod 1", "config", "view", "--minify", "-o",
                                    ::testing::StartsWith("jsonpath=")));
  EXPECT_THAT(result.out, ::testing::HasSubstr("Cluster: prod 1 (https://127.0.0.1:6443)\n"));
  // Every command printed for the operator names the context, quoted for the shell.
  EXPECT_THAT(result.out, ::testing::HasSubstr("    kubectl --context 'prod 1' delete namespace "
                                               "zandrel-collector-agent\n"));
  for (const auto& args : calls) {
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], "--context");
    EXPECT_EQ(args[1], "prod 1");
    EXPECT_NE(args[2], "current-context");
  }
}

TEST_F(E2ETest, ContextTheKubeconfigLacksStopsTheRunBeforeAnyChange) {
  // The name given is a misspelling of the one context there is. Both modes have to refuse it and
  // not fall back to another context, since an uninstall would otherwise go to the wrong cluster.
  for (const char* mode : {"--status", "--uninstall"}) {
    SCOPED_TRACE(mode);
    auto result = Run({mode, "--context", "prdo"}, {{"FAKE_CONTEXTS", "prod"}});
    EXPECT_EQ(result.exitCode, 1);
    // Only the end of the message is compared, because its beginning names the mode that failed.
    EXPECT_THAT(result.err, ::testing::EndsWith(" failed: context \"prdo\" is not in the "
                                                "kubeconfig\n"));
    // The look-up is the only kubectl run.
    EXPECT_THAT(ArgsOf(Calls()).back(),
                ElementsAre("--context", "prdo", "config", "view", "--minify", "-o",
                            ::testing::StartsWith("jsonpath=")));
    // The fake's record of calls goes on from run to run within a test: the look-up of --status is
    // the first call, and that of --uninstall makes two.
    EXPECT_EQ(Calls().size(), std::string(mode) == "--status" ? 1u : 2u);
  }
}

}  // namespace
}  // namespace e2e
