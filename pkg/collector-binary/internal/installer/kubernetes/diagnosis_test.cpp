/*
 * Runs the whole diagnosis against a fake kubectl and compares its findings word for word, then
 * checks the helpers for names, hints and log lines on their own. A diagnosis test scripts the
 * answers to the list commands first, adds an interceptor for the logs command where logs matter,
 * calls Diagnose, and then looks at the findings or at the commands the runner recorded. The
 * expected strings repeat the wording of the rules and of the known failures, so a change there
 * needs the matching change here.
 */
#include "installer/kubernetes/diagnosis.hpp"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/known_failures.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;

// ZKA_TESTDATA has to be defined by the build as a string naming the fixture directory.
std::string Fixture(const char* name) {
  return testsupport::ReadFile(std::string(ZKA_TESTDATA) + "/" + name);
}

// The diagnosis runs with the kubectl answers of one fixture each; every logs run gets the same
// log, or fails when there is none.
struct DiagnosisCase {
  // Also the suffix of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* pods;
  const char* events;
  const char* nodes;
  const char* log;  // nullptr: kubectl logs fails
  // Number of agent pods wanted, as text. The taint rule compares it with the number of nodes: a
  // smaller number, or the empty text for unknown, makes the taints worth judging.
  const char* desired;
  std::vector<std::string> findings;  // as printed, without "  - " and the line end
  int status;                         // how the run ends: 3 for a definite failure, else 0
};

class DiagnosisTest : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(DiagnosisTest, FindsWhatFailsAndSaysWhatToDo) {
  const DiagnosisCase& c = GetParam();
  FakeRunner runner;
  testsupport::ScriptLists(runner, Fixture(c.pods), Fixture(c.events), Fixture(c.nodes));
  // A null result leaves the run to the scripted lists, so only the logs command is answered here.
  // The lambda refers to c, which outlives the Diagnose call.
  runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "logs") return std::optional<Reply>();
    return std::optional<Reply>(c.log ? Reply{Fixture(c.log), ""} : Reply{"", "exit status 1"});
  });

  Diagnosis diagnosis = Diagnose(runner, c.desired);

  // Joined with a colon even when the hint is empty, unlike FormatDiagnosis, which then leaves the
  // colon out.
  std::vector<std::string> lines;
  for (const Finding& finding : diagnosis.findings)
    lines.push_back(finding.what + ": " + finding.hint);
  EXPECT_THAT(lines, ElementsAreArray(c.findings));
  // Untolerated taints alone leave definiteFailure false, so TaintedControlPlane expects a finding
  // together with status 0.
  EXPECT_EQ(diagnosis.definiteFailure ? 3 : 0, c.status);
}

// What Describe builds for the failing pod of pods_crashloop.json, in its fixed order: pod, node,
// container, waiting reason, restarts, last end. It stops before the last log line and the hint,
// which the cases append as they need.
const std::string kCrashLoop =
    "pod zdr-k8s-agent-7xk2p on node worker-1, container zdr-k8s-agent: CrashLoopBackOff, "
    "restarted 6 times, last ended with Error (exit code 1)";
// The CrashLoopBackOff hint after FillIn has put in the pod and container names. It follows the
// finding whether the log matched, did not match or could not be read.
const std::string kCrashLoopHint =
    "the collector keeps stopping soon after it starts: kubectl logs -n zandrel-collector-agent "
    "zdr-k8s-agent-7xk2p -c zdr-k8s-agent --previous shows why";
// The event's own message runs up to the last closing bracket, and the hint follows. Two cases
// share it, since a DaemonSet's event counts whether or not any pod is listed.
const std::string kPodSecurityRefusal =
    "event FailedCreate of DaemonSet zdr-k8s-agent: Error creating: pods "
    "\"zdr-k8s-agent-5rq7t\" is forbidden: violates PodSecurity "
    "\"baseline:latest\": host namespaces (hostPID=true), hostPath volumes "
    "(volumes \"varlog\", \"kubelet\"): the namespace's PodSecurity level refuses "
    "the agent's host access: kubectl label namespace zandrel-collector-agent "
    "pod-security.kubernetes.io/enforce=privileged --overwrite";
// Stands alone in the cases that use it; a taint finding is enough to keep it away, as
// TaintedControlPlane shows.
const std::string kNothingFound =
    "no failing pod found: the agent may still be starting; check again with --status";

// For ImagePullBackOff, ImageOf takes the quoted text after the word image in the waiting message,
// up to the next quote. For OOMKilled, ReasonOf prefers the last end over CrashLoopBackOff, so the
// memory hint is chosen, and its 1Gi is twice the cluster agent's limit, capped at
// kMostAgentMemory. An unmatched log adds its last line to the pod finding; a matched one adds
// findings of its own instead, in the order of the pattern table. Wanting 3 pods in
// EveryNodeWanted silences the same taints that wanting 2 brings up.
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
             "image \"otel/opentelemetry-collector-contrib:0.113.0\": check its access to the "
             "registry (proxy, mirror, pull secret), or pull from a mirror with "
             "--image-registry and --image-pull-secret"},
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
             "allows (a busy node or many logs): re-run the install with a higher limit, "
             "e.g. --cluster-agent-memory 1Gi"},
            3},
        // A re-install with live pods: the events of a pod that no longer exists (gone1's
        // FailedMount) say nothing, those of the live pods' controller still count.
        DiagnosisCase{"ReinstallLeavesEventsOfGonePodsOut",
                      "pods_crashloop.json",
                      "events_podsecurity.json",
                      "list_empty.json",
                      nullptr,
                      "2",
                      {kCrashLoop + ": " + kCrashLoopHint, kPodSecurityRefusal},
                      3},
        // Repeated events say it once; events of pods replaced since, and reasons that only
        // echo a pod's state, say nothing.
        DiagnosisCase{"PodSecurityRefusesThePods",
                      "list_empty.json",
                      "events_podsecurity.json",
                      "list_empty.json",
                      nullptr,
                      "0",
                      {kPodSecurityRefusal},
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

// Four findings are expected but only three log reads: the container with ErrImagePull never
// started, so it has no log to ask for.
TEST(DiagnosisRuns, ReadsAtMostThreeLogsOnePerReasonFailingFirst) {
  FakeRunner runner;
  testsupport::ScriptLists(runner, Fixture("pods_many.json"), Fixture("list_empty.json"),
                           Fixture("list_empty.json"));
  std::vector<std::string> logRuns;
  // The logs are read but empty, so no pattern matches and no last line is quoted; the findings
  // rest on the pod list alone.
  runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "logs") return std::optional<Reply>();
    logRuns.push_back(args.back());
    return std::optional<Reply>(Reply{"", ""});
  });

  Diagnosis diagnosis = Diagnose(runner, "5");

  const std::string ns = " -n zandrel-collector-agent ";
  // The order of calls is part of the check: the pods come first because they decide which logs
  // are read, then the logs, the events and the nodes. --previous goes with the containers that
  // restarted; the cluster agent's stopped without a restart, so its current log is read. The pod
  // name follows a bare -- so that kubectl cannot take it for an option.
  EXPECT_THAT(
      runner.calls,
      ElementsAre(
          testsupport::kPodsRead,
          "kubectl logs" + ns + "-c zdr-k8s-agent --tail=50 --previous -- zdr-k8s-agent-aaaa1",
          "kubectl logs" + ns + "-c zdr-k8s-agent --tail=50 --previous -- zdr-k8s-agent-aaaa3",
          "kubectl logs" + ns +
              "-c zdr-k8s-cluster-agent --tail=50 -- zdr-k8s-cluster-agent-6b9d-c1c1c",
          testsupport::kWarningEvents, testsupport::kNodesRead));
  std::vector<std::string> whats;
  for (const Finding& finding : diagnosis.findings) whats.push_back(finding.what);
  // aaaa1 stands for two pods alike in app, container name and reason: its group counts 2, so the
  // text says 1 more, and one log read serves both.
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

// kubectl prints its own message only when it exits with an error; a run stopped at its time
// limit or output bound leaves none to point at.
TEST(DiagnosisRuns, FailedListsAreSaidNotMistakenForHealth) {
  struct Case {
    std::string error, hint;
  };
  const Case cases[] = {{"exit status 1", "kubectl's message is above"},
                        {"kubectl timed out after 1m0s", ""},
                        {"kubectl output exceeds 16 MiB", ""}};
  for (const Case& c : cases) {
    FakeRunner runner;
    // The second member of a reply is the error, so this list fails, while the events command
    // succeeds with a line that does not split into fields. The two end differently: a failed pod
    // list also sets podsUnread, a bad line is only counted in a finding.
    runner.On(testsupport::kPodsRead, {"", c.error});
    runner.On(testsupport::kWarningEvents, {"error: the server doesn't have a resource type", ""});

    Diagnosis diagnosis = Diagnose(runner, "2");

    EXPECT_THAT(diagnosis.findings,
                ElementsAre(Finding{"could not list the agent's pods (" + c.error + ")", c.hint},
                            Finding{"could not read 1 line of the list of the warning events",
                                    "kubectl did not print the fields asked for"}));
    // An unread list proves no failure. printDiagnosis looks at definiteFailure first and
    // podsUnread second, so this pair of values ends as kUnread with the runner's error.
    EXPECT_FALSE(diagnosis.definiteFailure);
    EXPECT_EQ(diagnosis.podsUnread, c.error);
  }
}

// A list of one pod of the per-node agent with one container, waiting for the reason given
// after it ended once with an error, so that its log is read when its names allow.
std::string OnePod(const std::string& pod, const std::string& node, const std::string& container,
                   const std::string& reason) {
  using nlohmann::json;
  // Exit code 1 in lastState makes the container fail whatever its waiting reason, and the restart
  // count makes it count as started, with the previous run's log the one to read.
  json status = {{"name", container},
                 {"restartCount", 1},
                 {"state", {{"waiting", {{"reason", reason}}}}},
                 {"lastState", {{"terminated", {{"exitCode", 1}, {"reason", "Error"}}}}}};
  // json::array states outright that this is a list; nlohmann's brace initialisation otherwise
  // picks between object and array from the contents.
  json item = {{"metadata", {{"name", pod}, {"labels", {{"app", "zdr-k8s-agent"}}}}},
               {"spec", {{"nodeName", node}}},
               {"status", {{"containerStatuses", json::array({status})}}}};
  return json{{"items", json::array({item})}}.dump();
}

const std::string kEmptyList = R"({"items": []})";
// Far longer than the 200 bytes shown of a field, so the cut has 5000 - 200 = 4800 bytes to
// report.
const std::string kLongText(5000, 'R');
const std::string kLogOfAgent =
    "kubectl logs -n zandrel-collector-agent -c zdr-k8s-agent --tail=50 --previous -- ";
const std::string kRestartedOnce = ", restarted 1 time, last ended with Error (exit code 1)";
// Follows Describe's text when IsPodName or IsContainerName refuses a name. DiagnosePods adds this
// hint without FillIn, so no name from the cluster ends up in it.
const std::string kNotRead = "; name not valid: not read: " + std::string(kInvalidNameHint);

// Text from the cluster as a hostile answer would carry it: each field shown escaped and cut,
// and a name that is no Kubernetes name never given to kubectl.
struct HostileCase {
  const char* name;
  std::string pods, events, nodes;
  std::vector<std::string> findings;
  std::vector<std::string> logRuns;
};

class HostileAnswerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileAnswerTest, IsShownEscapedAndNeverPassedOn) {
  const HostileCase& c = GetParam();
  FakeRunner runner;
  testsupport::ScriptLists(runner, c.pods, c.events, c.nodes);
  runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "logs") return std::optional<Reply>();
    return std::optional<Reply>(Reply{"", ""});
  });

  // The empty desired count means unknown, so a single tainted node is judged even though an agent
  // pod is listed.
  Diagnosis diagnosis = Diagnose(runner, "");

  std::vector<std::string> lines, logRuns;
  for (const Finding& finding : diagnosis.findings)
    lines.push_back(finding.what + ": " + finding.hint);
  EXPECT_THAT(lines, ElementsAreArray(c.findings));
  // Taken from the recorded calls, so the whole command line with its options is compared, not
  // just the pod name.
  for (const std::string& call : runner.calls)
    if (call.starts_with("kubectl logs")) logRuns.push_back(call);
  EXPECT_THAT(logRuns, ElementsAreArray(c.logRuns));
}

// One refused name is enough to stop the log read: the pod's in three cases, the container's in
// ContainerNamedAsAnOption. LongReasonAndBidiOverride has valid names, so its log is read, and its
// 5000 byte reason fits no known one, which brings the general hint; the odd node name is only
// shown and so refuses nothing. In EventKindAndName the kind with the extra bytes does not equal
// Pod, so the event is not dropped for naming a pod that is not listed.
INSTANTIATE_TEST_SUITE_P(
    Diagnosis, HostileAnswerTest,
    ::testing::Values(
        HostileCase{"TerminalEscapes",
                    OnePod("zdr-k8s-agent-\x1b[2J", "worker\x1b]0;owned\x07", "zdr-k8s-agent",
                           "Crash\x1b[31mLoop"),
                    kEmptyList,
                    kEmptyList,
                    {"pod zdr-k8s-agent-\\x1b[2J on node worker\\x1b]0;owned\\x07, container "
                     "zdr-k8s-agent: Crash\\x1b[31mLoop" +
                     kRestartedOnce + kNotRead},
                    {}},
        HostileCase{"LongReasonAndBidiOverride",
                    OnePod("zdr-k8s-agent-abcde", "worker-\u202e1", "zdr-k8s-agent", kLongText),
                    kEmptyList,
                    kEmptyList,
                    {"pod zdr-k8s-agent-abcde on node worker-\\u202e1, container zdr-k8s-agent: " +
                     std::string(200, 'R') + " ... (4800 more bytes)" + kRestartedOnce +
                     ": the container does not run: kubectl describe pod -n "
                     "zandrel-collector-agent zdr-k8s-agent-abcde shows why"},
                    {kLogOfAgent + "zdr-k8s-agent-abcde"}},
        HostileCase{"PodNamedAsAnOption",
                    OnePod("--server=https://127.0.0.2:6443", "worker-1", "zdr-k8s-agent",
                           "CrashLoopBackOff"),
                    kEmptyList,
                    kEmptyList,
                    {"pod --server=https://127.0.0.2:6443 on node worker-1, container "
                     "zdr-k8s-agent: CrashLoopBackOff" +
                     kRestartedOnce + kNotRead},
                    {}},
        // A placeholder's text in a name does not reach the hint, which names neither.
        HostileCase{"PlaceholderInThePodName",
                    OnePod("zdr-{container}-x", "worker-1", "zdr-k8s-agent", "CrashLoopBackOff"),
                    kEmptyList,
                    kEmptyList,
                    {"pod zdr-{container}-x on node worker-1, container zdr-k8s-agent: "
                     "CrashLoopBackOff" +
                     kRestartedOnce + kNotRead},
                    {}},
        HostileCase{"ContainerNamedAsAnOption",
                    OnePod("zdr-k8s-agent-abcde", "worker-1", "--previous=false", "Error"),
                    kEmptyList,
                    kEmptyList,
                    {"pod zdr-k8s-agent-abcde on node worker-1, container --previous=false: "
                     "Error" +
                     kRestartedOnce + kNotRead},
                    {}},
        HostileCase{"EventKindAndName",
                    kEmptyList,
                    R"({"items": [{"reason": "FailedMount", "message": "no \u001b[5m",
                        "involvedObject": {"kind": "Pod\u001b[8m", "name": "x\u202ey"}}]})",
                    kEmptyList,
                    {"event FailedMount of Pod\\x1b[8m x\\u202ey: no \\x1b[5m: a volume of the "
                     "pod cannot be mounted: a missing Secret or ConfigMap is restored by "
                     "re-running the install"},
                    {}},
        // A ready agent pod that tolerates no taint.
        HostileCase{"NodeNameAndTaintKey",
                    R"({"items": [{"metadata": {"name": "zdr-k8s-agent-abcde",
                        "labels": {"app": "zdr-k8s-agent"}}, "spec": {"tolerations": []}}]})",
                    kEmptyList,
                    R"({"items": [{"metadata": {"name": "cp\u001b[2J"}, "spec": {"taints": [
                        {"key": "k\u202e", "effect": "NoSchedule"},
                        {"key": ")" +
                        kLongText + R"(", "effect": "NoExecute"}]}}]})",
                    {"nodes with taints the agent does not tolerate: cp\\x1b[2J (k\\u202e, " +
                     std::string(200, 'R') +
                     " ... (4800 more bytes)): they get no agent: remove the taint, or add a "
                     "toleration for it to the DaemonSet zdr-k8s-agent"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The ten pull failures differ in container name, so each forms its own group and together they
// use up kMostPods. The groups of c11 (one pod) and c12 (two pods) come after that and are marked
// untold, so the closing line counts 1 + 2 = 3 pods, not two groups.
TEST(DiagnosisRuns, ShowsTenPodFindingsAndCountsTheRestWithoutReadingTheirLogs) {
  // Ten pods whose images cannot be pulled (no log to read), then two crash loops whose logs
  // would be read, the last of two pods alike.
  nlohmann::json items = nlohmann::json::array();
  // Sets neither nodeName nor lastState, so the findings name no node and the failure comes from
  // the waiting reason alone. A waiting container counts as started only through restarts above 0.
  auto add = [&](const std::string& pod, const std::string& container, const char* reason,
                 int restarts) {
    nlohmann::json status = {{"name", container},
                             {"restartCount", restarts},
                             {"state", {{"waiting", {{"reason", reason}}}}}};
    items.push_back({{"metadata", {{"name", pod}, {"labels", {{"app", "zdr-k8s-agent"}}}}},
                     {"status", {{"containerStatuses", nlohmann::json::array({status})}}}});
  };
  for (int i = 1; i <= 10; ++i)
    add("p" + std::to_string(i), "c" + std::to_string(i), "ImagePullBackOff", 0);
  add("p11", "c11", "CrashLoopBackOff", 2);
  add("p12", "c12", "CrashLoopBackOff", 2);
  add("p13", "c12", "CrashLoopBackOff", 2);
  FakeRunner runner;
  testsupport::ScriptLists(runner, nlohmann::json{{"items", items}}.dump(), kEmptyList, kEmptyList);

  Diagnosis diagnosis = Diagnose(runner, "13");

  // No logs command among the calls: the pull failures have 0 restarts and never started, and the
  // crash loops, which did, are untold.
  EXPECT_THAT(runner.calls, ElementsAre(testsupport::kPodsRead, testsupport::kWarningEvents,
                                        testsupport::kNodesRead));
  // Ten pod findings and the counting line. The assertion ends the test on any other size, since
  // the indexes 9 and 10 below would reach past a shorter list.
  ASSERT_EQ(diagnosis.findings.size(), 11u);
  EXPECT_EQ(diagnosis.findings[9].what, "pod p10, container c10: ImagePullBackOff");
  EXPECT_EQ(diagnosis.findings[10], (Finding{"(and 3 more failing pods)", ""}));
  EXPECT_THAT(FormatDiagnosis(diagnosis), EndsWith("\n  - (and 3 more failing pods)\n\n"));
  // DiagnosePods sets this before it skips an untold group, so a failure that is only counted
  // would set it too.
  EXPECT_TRUE(diagnosis.definiteFailure);
}

// A line is read whole or not at all: a field that does not split, is no count or no whole Go
// literal (a text not quoted, a quote left open, an escape Go does not know) leaves the line
// unread; the lines around it are read.
TEST(DiagnosisRuns, LineThatDoesNotSplitIsNotRead) {
  // Fields are set apart by tabs and an absent one stays as an empty field, so the position gives
  // the meaning. ErrImagePull without restarts leaves no log to read.
  const std::string good =
      "p1\tworker-1\tzdr-k8s-"
      "agent\t\t\"False\"\t\"Pending\"\tc\t\t\t\"ErrImagePull\"\t\t\t\t\t\t\t\n";
  // In the first line the word many stands where a count belongs; in the second a tab inside the
  // node name pushes the later fields one place on. The other three spoil the quoting of the
  // waiting reason.
  for (const std::string& bad : {std::string("p2\tworker-2\tzdr-k8s-agent\t\t\"False\"\t\t"
                                             "c\t\tmany\t\t\t\t\t\t\t\t\n"),
                                 std::string("p2\tworker\t2\tzdr-k8s-agent\t\t\"False\"\t\t"
                                             "c\t\t\t\t\t\t\t\t\t\t\n"),
                                 std::string("p2\tworker-2\tzdr-k8s-agent\t\t\"False\"\t\t"
                                             "c\t\t\tCrashLoopBackOff\t\t\t\t\t\t\t\n"),
                                 std::string("p2\tworker-2\tzdr-k8s-agent\t\t\"False\"\t\t"
                                             "c\t\t\t\"CrashLoopBackOff\t\t\t\t\t\t\t\t\n"),
                                 std::string("p2\tworker-2\tzdr-k8s-agent\t\t\"False\"\t\t"
                                             "c\t\t\t\"x\\q\"\t\t\t\t\t\t\t\n")}) {
    FakeRunner runner;
    // The bad line goes first, so the good one is found only if reading goes on after it.
    runner.On(testsupport::kPodsRead, {bad + good, ""});
    runner.On(testsupport::kWarningEvents, {"", ""});
    runner.On(testsupport::kNodesRead, {"", ""});
    runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
      return args[0] == "logs" ? std::optional<Reply>(Reply{"", ""}) : std::nullopt;
    });

    Diagnosis diagnosis = Diagnose(runner, "2");

    std::vector<std::string> whats;
    for (const Finding& finding : diagnosis.findings) whats.push_back(finding.what);
    EXPECT_THAT(whats, ElementsAre("could not read 1 line of the list of the agent's pods",
                                   "pod p1 on node worker-1, container c: ErrImagePull"))
        << testing::PrintToString(bad);
    // The list as a whole was read, so a lost line is told as a finding and does not make the pods
    // count as unread.
    EXPECT_EQ(diagnosis.podsUnread, "");
  }
}

TEST(KubernetesNames, PodsTakeSubdomainsContainersLabels) {
  struct Case {
    std::string name;
    bool pod, container;
  };
  // IsPodName judges each part between dots as a label but bounds only the whole, at 253 bytes, so
  // 64 letters without a dot pass; IsContainerName takes a single label of at most 63. For "a."
  // the part before the dot passes and the empty rest is refused, as is the empty middle of
  // "a..b".
  const Case cases[] = {
      {"zdr-k8s-agent-7xk2p", true, true},
      {"a", true, true},
      {"0a.b-c.9", true, false},
      {"0x", true, true},
      {std::string(63, 'a'), true, true},
      {std::string(64, 'a'), true, false},
      {std::string(253, 'a'), true, false},
      {std::string(254, 'a'), false, false},
      {"", false, false},
      {"--server=https://127.0.0.2:6443", false, false},
      {"--raw", false, false},
      {"a/b", false, false},
      {"-a", false, false},
      {"a-", false, false},
      {"a..b", false, false},
      {".a", false, false},
      {"a.", false, false},
      {"Zdr", false, false},
      {"A", false, false},
      {"zdr_agent", false, false},
      {"zdr-{container}-x", false, false},
      {"a b", false, false},
      {"a\u202eb", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPodName(c.name), c.pod) << c.name;
    EXPECT_EQ(IsContainerName(c.name), c.container) << c.name;
  }
}

TEST(FillHint, PutsEachNameInOnce) {
  struct Case {
    std::string hint, pod, filled;
  };
  // The second row's pod name itself holds {container}, which stays as it is because text already
  // put in is not searched again. The last row keeps an unknown placeholder, and one with no
  // closing brace, unchanged.
  const Case cases[] = {
      {"logs {pod} -c {container} of {workload}", "p", "logs p -c c of w"},
      {"logs {pod} -c {container}", "zdr-{container}-x", "logs zdr-{container}-x -c c"},
      {"{pod}{pod}", "{workload}", "{workload}{workload}"},
      {"{other} {pod", "p", "{other} {pod"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillHint(c.hint, {c.pod, "c", "w"}), c.filled) << c.hint;
}

// Which known failure each log shows (by its row in the table), and the line shown for it.
struct LogCase {
  const char* name;
  std::string log;
  // Pairs of table row and shown line. The rows must rise, because MatchLog returns its matches in
  // table order, not in log order, and a row added in the middle of the table shifts the numbers
  // after it.
  std::vector<std::pair<size_t, std::string>> matches;
};

class MatchLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(MatchLogTest, FindsKnownFailuresAsWholeWords) {
  const LogCase& c = GetParam();
  std::vector<std::pair<std::string, std::string_view>> expected, actual;
  // Hints are compared as they stand in the table, placeholders included, because MatchLog does
  // not fill them; DiagnosePods does that later through FillIn.
  for (const auto& [row, line] : c.matches)
    expected.emplace_back(line, KnownLogPatterns()[row].hint);
  for (const LogMatch& match : MatchLog(c.log)) actual.emplace_back(match.line, match.hint);
  EXPECT_EQ(actual, expected);
}

// A raw string, so its quotes need no escapes and the same text serves as the log and as the
// expected line: nothing in it is escaped or cut when shown.
const std::string kRbac =
    R"(E1220 reflector.go:158] pods is forbidden: User "system:serviceaccount:zandrel-collector-agent:zdr-k8s-agent" cannot list resource "pods")";

// Both certificate lines of TlsAndTheLastOfTwoLines fit row 2, and the later one replaces the
// earlier, shown without its carriage return. In LineThatFitsTwoRows the loop stops at the first
// pattern that fits, which keeps the 401 from also counting under row 3. In NotTheExporter the
// last line does name the exporter, but 4010 is not the whole word 401.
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
        // The dot joins the fraction to the seconds even when a space, not a zone, follows.
        LogCase{"MillisecondsBeforeASpace",
                "2026-12-20T10:00:00.401 info\texporterhelper/queue.go:12\tExporting started\n",
                {}},
        // A line that fits two rows counts once, for the first.
        LogCase{"LineThatFitsTwoRows",
                "error\tExporting failed: Post \"https://10.1.2.3:4318/v1/logs\": tls: failed to "
                "verify certificate: x509: certificate signed by unknown authority (HTTP 401)\n",
                {{2,
                  "error\\tExporting failed: Post \"https://10.1.2.3:4318/v1/logs\": tls: failed "
                  "to verify certificate: x509: certificate signed by unknown authority (HTTP "
                  "401)"}}},
        LogCase{"UnreachableAndRefusedConfiguration",
                "dial tcp 10.1.2.3:4318: connect: connection refused\n"
                "error decoding 'exporters': unknown type: \"otlp_http\"\n",
                {{4, "dial tcp 10.1.2.3:4318: connect: connection refused"},
                 {5, "error decoding 'exporters': unknown type: \"otlp_http\""}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer
