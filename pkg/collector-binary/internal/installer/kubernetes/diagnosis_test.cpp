#include "installer/kubernetes/diagnosis.hpp"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/known_failures.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;

std::string Fixture(const char* name) {
  return testsupport::ReadFile(std::string(ZKA_TESTDATA) + "/" + name);
}

// The diagnosis runs with the kubectl answers of one fixture each; every logs run gets the same
// log, or fails when there is none.
struct DiagnosisCase {
  const char* name;
  const char* pods;
  const char* events;
  const char* nodes;
  const char* log;  // nullptr: kubectl logs fails
  const char* desired;
  std::vector<std::string> findings;  // as printed, without "  - " and the line end
  int status;                         // how the run ends: 3 for a definite failure, else 0
};

class DiagnosisTest : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(DiagnosisTest, FindsWhatFailsAndSaysWhatToDo) {
  const DiagnosisCase& c = GetParam();
  FakeRunner runner;
  runner.On(testsupport::kPodsJson, {Fixture(c.pods), ""});
  runner.On(testsupport::kWarningEvents, {Fixture(c.events), ""});
  runner.On(testsupport::kNodesJson, {Fixture(c.nodes), ""});
  runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "logs") return std::optional<Reply>();
    return std::optional<Reply>(c.log ? Reply{Fixture(c.log), ""} : Reply{"", "exit status 1"});
  });

  Diagnosis diagnosis = Diagnose(runner, c.desired);

  std::vector<std::string> lines;
  for (const Finding& finding : diagnosis.findings)
    lines.push_back(finding.what + ": " + finding.hint);
  EXPECT_THAT(lines, ElementsAreArray(c.findings));
  EXPECT_EQ(diagnosis.definiteFailure ? 3 : 0, c.status);
}

const std::string kCrashLoop =
    "pod zdr-k8s-agent-7xk2p on node worker-1, container zdr-k8s-agent: CrashLoopBackOff, "
    "restarted 6 times, last ended with Error (exit code 1)";
const std::string kCrashLoopHint =
    "the collector keeps stopping soon after it starts: kubectl logs -n zandrel-collector-agent "
    "zdr-k8s-agent-7xk2p -c zdr-k8s-agent --previous shows why";
const std::string kNothingFound =
    "no failing pod found: the agent may still be starting; check again with --status";

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, DiagnosisTest,
    ::testing::Values(
        DiagnosisCase{"CrashLoopWithLastState",
                      "pods_crashloop.json",
                      "list_empty.json",
                      "list_empty.json",
                      "log_unmatched.txt",
                      "2",
                      {kCrashLoop +
                       "; last log line: \"Error: cannot start pipelines: failed to start "
                       "\"otlphttp\" exporter: unknown compression \"zstdx\"\": " +
                       kCrashLoopHint},
                      3},
        DiagnosisCase{
            "KnownFailuresInTheLog",
            "pods_crashloop.json",
            "list_empty.json",
            "list_empty.json",
            "log_dns_401.txt",
            "2",
            {kCrashLoop + ": " + kCrashLoopHint,
             // Cut so that what matched stays in view.
             "log of pod zdr-k8s-agent-7xk2p: \"... r scraping metrics\\t{\"kind\": "
             "\"receiver\", \"name\": \"kubeletstats\", \"data_type\": \"metrics\", "
             "\"error\": \"Get \\\"https://worker-1:10250/stats/summary\\\": dial tcp: "
             "lookup worker-1 on 10.96.0.10:53: no such host ... (2 more bytes)\": a name "
             "does not resolve: the kubelet is addressed by node name, or the gateway name "
             "is unknown to the cluster's DNS (give --gateway an IP address or a name the "
             "cluster resolves)",
             "log of pod zdr-k8s-agent-7xk2p: \"... ter\", \"data_type\": \"metrics\", "
             "\"name\": \"otlphttp\", \"error\": \"not retryable error: Permanent error: "
             "error exporting items, request to https://10.1.2.3:4318/v1/metrics responded "
             "with HTTP Status Code 401 ... (23 more bytes)\": the gateway refuses the "
             "token: re-run with a valid --token, which rotates it"},
            3},
        DiagnosisCase{
            "ImagePullBackOff",
            "pods_imagepull.json",
            "list_empty.json",
            "list_empty.json",
            nullptr,
            "2",
            {"pod zdr-k8s-cluster-agent-6b9d-q2w8r on node worker-2, container "
             "zdr-k8s-cluster-agent: ImagePullBackOff (Back-off pulling image "
             "\"otel/opentelemetry-collector-contrib:0.113.0\"): the node cannot pull the "
             "image: check its access to the registry (proxy, mirror, pull secret)"},
            3},
        DiagnosisCase{
            "OOMKilled",
            "pods_oomkilled.json",
            "list_empty.json",
            "list_empty.json",
            nullptr,
            "2",
            {"pod zdr-k8s-cluster-agent-6b9d-q2w8r on node worker-2, container "
             "zdr-k8s-cluster-agent: CrashLoopBackOff, restarted 3 times, last ended with "
             "OOMKilled (exit code 137): the collector used more memory than its limit "
             "allows (a busy node or many logs): raise the limit with kubectl edit "
             "deployment/zdr-k8s-cluster-agent -n zandrel-collector-agent"},
            3},
        // Repeated events say it once; events of pods replaced since, and reasons that only
        // echo a pod's state, say nothing.
        DiagnosisCase{
            "PodSecurityRefusesThePods",
            "list_empty.json",
            "events_podsecurity.json",
            "list_empty.json",
            nullptr,
            "0",
            {"event FailedCreate of DaemonSet zdr-k8s-agent: Error creating: pods "
             "\"zdr-k8s-agent-5rq7t\" is forbidden: violates PodSecurity "
             "\"baseline:latest\": host namespaces (hostPID=true), hostPath volumes "
             "(volumes \"varlog\", \"kubelet\"): the namespace's PodSecurity level refuses "
             "the agent's host access: kubectl label namespace zandrel-collector-agent "
             "pod-security.kubernetes.io/enforce=privileged --overwrite"},
            3},
        // The pods' own tolerations decide; PreferNoSchedule keeps no pod away.
        DiagnosisCase{"TaintedControlPlane",
                      "pods_starting.json",
                      "list_empty.json",
                      "nodes_tainted.json",
                      nullptr,
                      "2",
                      {"nodes with taints the agent does not tolerate: cp-1 "
                       "(node-role.kubernetes.io/control-plane): they get no agent: remove the "
                       "taint, or add a toleration for it to the DaemonSet zdr-k8s-agent"},
                      0},
        DiagnosisCase{"EveryNodeWanted",
                      "pods_starting.json",
                      "list_empty.json",
                      "nodes_tainted.json",
                      nullptr,
                      "3",
                      {kNothingFound},
                      0},
        // Still creating its container, or on its way out: nothing to report yet.
        DiagnosisCase{"NothingFound",
                      "pods_starting.json",
                      "list_empty.json",
                      "list_empty.json",
                      nullptr,
                      "",
                      {kNothingFound},
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosisRuns, ReadsAtMostThreeLogsOnePerReasonFailingFirst) {
  FakeRunner runner;
  runner.On(testsupport::kPodsJson, {Fixture("pods_many.json"), ""});
  runner.On(testsupport::kWarningEvents, {Fixture("list_empty.json"), ""});
  runner.On(testsupport::kNodesJson, {Fixture("list_empty.json"), ""});
  std::vector<std::string> logRuns;
  runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "logs") return std::optional<Reply>();
    logRuns.push_back(args[3]);
    return std::optional<Reply>(Reply{"", ""});
  });

  Diagnosis diagnosis = Diagnose(runner, "5");

  const std::string ns = " -n zandrel-collector-agent ";
  EXPECT_THAT(
      runner.calls,
      ElementsAre(testsupport::kPodsJson,
                  "kubectl logs" + ns + "zdr-k8s-agent-aaaa1 -c zdr-k8s-agent --tail=50 --previous",
                  "kubectl logs" + ns + "zdr-k8s-agent-aaaa3 -c zdr-k8s-agent --tail=50 --previous",
                  "kubectl logs" + ns +
                      "zdr-k8s-cluster-agent-6b9d-c1c1c -c zdr-k8s-cluster-agent --tail=50",
                  testsupport::kWarningEvents, testsupport::kNodesJson));
  std::vector<std::string> whats;
  for (const Finding& finding : diagnosis.findings) whats.push_back(finding.what);
  EXPECT_THAT(
      whats,
      ElementsAre("pod zdr-k8s-agent-aaaa1 on node worker-1 (and 1 more pod alike), container "
                  "zdr-k8s-agent: CrashLoopBackOff, restarted 2 times, last ended with Error (exit "
                  "code 1)",
                  "pod zdr-k8s-agent-aaaa3 on node worker-3, container zdr-k8s-agent: stopped with "
                  "OOMKilled, exit code 137, restarted 1 time",
                  "pod zdr-k8s-agent-aaaa4 on node worker-4, container zdr-k8s-agent: ErrImagePull "
                  "(failed to pull and unpack image)",
                  "pod zdr-k8s-cluster-agent-6b9d-c1c1c on node worker-1, container "
                  "zdr-k8s-cluster-agent: stopped with Error, exit code 2"));
  EXPECT_TRUE(diagnosis.definiteFailure);
}

TEST(DiagnosisRuns, FailedListsAreSaidNotMistakenForHealth) {
  FakeRunner runner;
  runner.On(testsupport::kPodsJson, {"", "exit status 1"});
  runner.On(testsupport::kWarningEvents, {"error: the server doesn't have a resource type", ""});

  Diagnosis diagnosis = Diagnose(runner, "2");

  EXPECT_THAT(diagnosis.findings,
              ElementsAre(Finding{"could not list the agent's pods (exit status 1)",
                                  "kubectl's message is above"},
                          Finding{"could not read the list of the warning events",
                                  "kubectl did not print a JSON list"}));
  EXPECT_FALSE(diagnosis.definiteFailure);
}

// Which known failure each log shows (by its row in the table), and the line shown for it.
struct LogCase {
  const char* name;
  std::string log;
  std::vector<std::pair<size_t, std::string>> matches;
};

class MatchLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(MatchLogTest, FindsKnownFailuresAsWholeWords) {
  const LogCase& c = GetParam();
  std::vector<std::pair<std::string, std::string_view>> expected, actual;
  for (const auto& [row, line] : c.matches)
    expected.emplace_back(line, KnownLogPatterns()[row].hint);
  for (const LogMatch& match : MatchLog(c.log)) actual.emplace_back(match.line, match.hint);
  EXPECT_EQ(actual, expected);
}

const std::string kRbac =
    R"(E1220 reflector.go:158] pods is forbidden: User "system:serviceaccount:zandrel-collector-agent:zdr-k8s-agent" cannot list resource "pods")";

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, MatchLogTest,
    ::testing::Values(
        LogCase{"Nothing", "starting\neverything is ready\n", {}},
        // Rights first: the line also says "forbidden".
        LogCase{"MissingRights", kRbac + "\n", {{0, kRbac}}},
        LogCase{"TlsAndTheLastOfTwoLines",
                "x509: certificate signed by unknown authority\r\n"
                "tls: failed to verify certificate: x509: certificate has expired\r\n",
                {{2, "tls: failed to verify certificate: x509: certificate has expired"}}},
        LogCase{"TokenRefusedByTheExporter",
                "error\texporterhelper/retry.go:42\tExporting failed\t{\"error\": \"HTTP 403 "
                "Forbidden\"}",
                // Shown with its control characters escaped.
                {{3,
                  "error\\texporterhelper/retry.go:42\\tExporting failed\\t{\"error\": \"HTTP "
                  "403 Forbidden\"}"}}},
        // The kubelet refusing a scrape is not the gateway refusing the token, and a timestamp's
        // fraction is no status code.
        LogCase{"NotTheExporter",
                "error\t{\"kind\": \"receiver\", \"error\": \"kubelet said 401 Unauthorized\"}\n"
                "2026-12-20T10:00:00.401Z\tinfo\t{\"kind\": \"exporter\"}\tstarted\n"
                "code 4010 from the exporter\n",
                {}},
        LogCase{"UnreachableAndRefusedConfiguration",
                "dial tcp 10.1.2.3:4318: connect: connection refused\n"
                "error decoding 'exporters': unknown type: \"otlp_http\"\n",
                {{4, "dial tcp 10.1.2.3:4318: connect: connection refused"},
                 {5, "error decoding 'exporters': unknown type: \"otlp_http\""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosisFormat, HeadingThenOneLinePerFinding) {
  EXPECT_EQ(FormatDiagnosis({{{"a", "b"}, {"c", "d: e"}}, true}),
            "\n" + std::string(50, '=') + "\nDiagnosis\n" + std::string(50, '=') +
                "\n\n  - a: b\n  - c: d: e\n\n");
}

}  // namespace
}  // namespace installer
