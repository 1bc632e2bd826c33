/*
 * Runs ReportStatus from start to end on canned kubectl replies and checks the printed text, the
 * returned state and the commands run. StatusFixture answers the pod, event and node reads and the
 * listings with nothing, so that a case only has to supply the two readiness queries and what
 * follows from them. One group of cases covers readings that succeed, another those that end the
 * check before it prints. ScaleTest then uses a thousand failing pods, and pods that cannot be
 * read, to check how much is printed and how often the pods are read.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/expected_report.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/installer_harness.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::kAgentPodLines;
using testsupport::kDaemonSetExists;
using testsupport::kDaemonSetListing;
using testsupport::kDaemonSetQuery;
using testsupport::kDeploymentListing;
using testsupport::kDeploymentQuery;
using testsupport::kNodesRead;
using testsupport::kPodListing;
using testsupport::kPodsRead;
using testsupport::kWarningEvents;

using testsupport::kExitOne;
using testsupport::Ok;

// The diagnosis expected when a workload is not ready but the pod, event and node reads are all
// empty, as StatusFixture sets them up.
const std::string kNothingFound = testsupport::ExpectedDiagnosis(
    "  - no failing pod found: the agent may still be starting; check again with\n"
    "    --status\n");

// One readiness reading of each workload, and what the check makes of it.
struct StatusCase {
  // Becomes the name of the generated test, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  // Five counts: the third is the pods desired, the fourth those of the current revision and the
  // fifth those ready. In "3 3 3 1 3" all three pods are ready but only one is updated, hence "not
  // ready: 3/3".
  Reply daemonSet;
  // Four counts, with desired third and ready fourth: "2 2 1 0" is shown as 0/1. A missing last
  // count reads as zero, so "1 1 1" is shown as 0/1 too.
  Reply deployment;
  std::string lines;  // the readiness lines before the report
  // Whether both workloads are ready. It decides the expected state, which pod read is made, and
  // whether a diagnosis follows the report.
  bool ready;
};

class StatusFixture : public ::testing::Test, protected testsupport::InstallerHarness {
 protected:
  StatusFixture() {
    // Under these limits the data check is expected to finish without sleeping, which the sleeper
    // count at the end of the test confirms.
    config.DataLimits = kStatusDataCheck;
    runner.EchoInto(&out);
    for (const std::string& key : {kPodsRead, kWarningEvents, kNodesRead}) runner.On(key, Ok(""));
    for (const std::string& key : {kDaemonSetListing, kDeploymentListing, kPodListing})
      runner.On(key, Ok(""));
    // The data check's own pod read, made when nothing has read the pods before it. A ready agent
    // with few pods takes this path.
    runner.On(kAgentPodLines, Ok(""));
  }
};

// The whole data flow block when no pod is found. Both pod reads are answered with nothing, so it
// is the same whether the agent is ready or not.
const std::string kNoPodBlock = "\n" + std::string(kSeparator) + "\nData flow\n" +
                                std::string(kSeparator) +
                                "\n\n[WARN] No running agent pod to read\n";

class StatusTest : public StatusFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, ChecksOnceThenReportsAndDiagnosesWhenNotReady) {
  const StatusCase& c = GetParam();
  runner.On(kDaemonSetQuery, c.daemonSet);
  runner.On(kDeploymentQuery, c.deployment);
  // An agent installed by an earlier version, without the record.
  runner.On(testsupport::kInstalledAgentRead,
            Ok("\n[{\"name\":\"K8S_CLUSTER_NAME\",\"value\":\"prod\"},{\"name\":"
               "\"GATEWAY_OTLP_ENDPOINT\",\"value\":\"https://gw:4318\"},{\"name\":\"OU\","
               "\"value\":\"u1\"}]\n"));

  auto state = installer.ReportStatus();

  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(*state, c.ready ? AgentState::kRunning : AgentState::kNotRunning);
  // The order matters here: installed agent, token, readiness, data flow, report and last the
  // diagnosis. The token's expiry is unknown because this agent has no record to take a time from.
  EXPECT_EQ(out.out,
            "Installed: by an earlier version (no record); gateway gw:4318; unit u1; cluster\n"
            "  name prod\nToken: expiry unknown\n" +
                c.lines + kNoPodBlock +
                testsupport::ExpectedStatusReport("<run " + kDaemonSetListing + ">\n",
                                                  "<run " + kDeploymentListing + ">\n",
                                                  "<run " + kPodListing + ">\n") +
                (c.ready ? "" : kNothingFound));
  // Not ready, the pods are read once, before the data check, which takes them from there.
  std::vector<std::string> calls = {kDaemonSetQuery,
                                    kDeploymentQuery,
                                    testsupport::kInstalledAgentRead,
                                    c.ready ? kAgentPodLines : kPodsRead,
                                    "> " + kDaemonSetListing,
                                    "> " + kDeploymentListing,
                                    "> " + kPodListing};
  // Events and nodes serve the diagnosis alone, so they are read after the report's listings and
  // not at all when both workloads are ready.
  if (!c.ready) calls.insert(calls.end(), {kWarningEvents, kNodesRead});
  EXPECT_EQ(runner.calls, calls);
  EXPECT_EQ(sleeper.count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusTest,
    ::testing::Values(
        StatusCase{"BothReady", Ok("2 2 3 3 3"), Ok("1 1 1 1"),
                   "DaemonSet ready: 3/3 pods\nCluster-agent Deployment ready: 1/1\n", true},
        StatusCase{"DaemonSetRollingToANewRevision", Ok("3 3 3 1 3\n"), Ok("1 1 1 1"),
                   "DaemonSet not ready: 3/3 pods\nCluster-agent Deployment ready: 1/1\n", false},
        // kubectl leaves out a count while it is zero.
        StatusCase{"NoPodYet", Ok("1 1"), Ok("1 1 1"),
                   "DaemonSet not ready: 0/0 pods\nCluster-agent Deployment not ready: 0/1\n",
                   false},
        StatusCase{"ClusterAgentNotReady", Ok("1 1 2 2 2"), Ok("2 2 1 0"),
                   "DaemonSet ready: 2/2 pods\nCluster-agent Deployment not ready: 0/1\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// When a reading fails, the check ends before the report with kubectl's error, or says that
// the agent is not there at all.
struct StatusErrorCase {
  const char* name;
  Reply daemonSet;
  // The reply to the second question, whether the DaemonSet exists, which is put only after its
  // reading failed. A failed Deployment reading leads to no such question.
  std::optional<Reply> exists;  // nullopt: not asked
  Reply deployment;
  // The exact message: either the fixed "not installed" text or the error of the reading that
  // failed.
  std::string error;
};

class StatusErrorTest : public StatusFixture,
                        public ::testing::WithParamInterface<StatusErrorCase> {};

TEST_P(StatusErrorTest, FailsWithoutAReport) {
  const StatusErrorCase& c = GetParam();
  runner.On(kDaemonSetQuery, c.daemonSet);
  // Registered only where the question is expected; the call count at the end checks that it was
  // asked once or not at all.
  if (c.exists) runner.On(kDaemonSetExists, *c.exists);
  runner.On(kDeploymentQuery, c.deployment);

  auto ready = installer.ReportStatus();

  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error().message, c.error);
  // Both workloads are read before anything is printed, so a failure of either leaves the output
  // empty.
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kDaemonSetExists),
            c.exists ? 1 : 0);
}

// The answer to the second question decides the error. Blank output, with or without a line end,
// means not installed. A printed name means the object is there, so the first error stands, and it
// also stands when the second question fails as well.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusErrorTest,
    ::testing::Values(StatusErrorCase{"NotInstalled", kExitOne, Ok(""), Ok("1 1 1 1"),
                                      "the agent is not installed in this cluster"},
                      StatusErrorCase{"NotInstalledAnswerWithLineEnd", kExitOne, Ok("\n"),
                                      Ok("1 1 1 1"), "the agent is not installed in this cluster"},
                      StatusErrorCase{"DaemonSetThereButUnreadable", kExitOne,
                                      Ok("daemonset.apps/zdr-k8s-agent\n"), Ok("1 1 1 1"),
                                      "exit status 1"},
                      StatusErrorCase{"ClusterUnreachable", Reply{"", "exit status 1"},
                                      Reply{"", "exit status 1"}, Ok("1 1 1 1"), "exit status 1"},
                      StatusErrorCase{"DeploymentUnreadable", Ok("1 1 1 1 1"), std::nullopt,
                                      Reply{"", "exit status 2"}, "exit status 2"},
                      // An answer that is no reading is told, escaped, as kubectl's error is.
                      StatusErrorCase{"DaemonSetAnswerNotCounts", Ok("3 3 2 2 2 extra\n"),
                                      Ok("daemonset.apps/zdr-k8s-agent\n"), Ok("1 1 1 1"),
                                      "kubectl's answer is not 5 counts: \"3 3 2 2 2 extra\\n\""},
                      StatusErrorCase{"DeploymentAnswerNotCounts", Ok("1 1 1 1 1"), std::nullopt,
                                      Ok("1 1 \x1b[2J 1\u202e"),
                                      "kubectl's answer is not 4 counts: "
                                      "\"1 1 \\x1b[2J 1\\u202e\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer

namespace installer {
namespace {

// A per-node agent that crash-loops on each of a thousand nodes.
std::string CrashLoopingPods(int count) {
  // One line per pod with tab-separated fields, in the form the pod read expects. The empty fields
  // have to stay, since dropping one would shift those after it.
  std::string lines;
  for (int i = 0; i < count; ++i) {
    // Starting at 10000 keeps five digits in each number, so for 1000 pods the names run from
    // 10000 to 10999 and sort the same as text and as numbers.
    std::string n = std::to_string(10000 + i);
    lines +=
        "zdr-k8s-agent-" + n + "\tnode-" + n +
        "\tzdr-k8s-agent\t\t\"False\"\t\"Running\"\tzdr-k8s-agent\t\t7\t\"CrashLoopBackOff\"\t\t"
        "\t\t\t\"Error\"\t1\t\n";
  }
  return lines;
}

using ::testing::HasSubstr;

class ScaleTest : public ::testing::Test, protected testsupport::InstallerHarness {
 protected:
  ScaleTest() {
    config.DataLimits = kStatusDataCheck;
    // The pod read is left out on purpose: each test supplies its own, as that is what the two
    // differ in.
    for (const std::string& key :
         {kWarningEvents, kNodesRead, kDaemonSetListing, kDeploymentListing, kPodListing})
      runner.On(key, Ok(""));
  }
};

TEST_F(ScaleTest, ThousandNodesReportShortAndNameTheFailingPods) {
  // 1000 desired pods are past the limit of 50, so the report summarises them, and 0 ready makes
  // the diagnosis run too.
  runner.On(kDaemonSetQuery, Ok("1 1 1000 1000 0"));
  runner.On(kDeploymentQuery, Ok("1 1 1 1"));
  runner.On(kPodsRead, Ok(CrashLoopingPods(1000)));
  // Answers each logs command with empty text, whichever pod it names, so that the test does not
  // depend on which pods are picked for a look at their logs.
  runner.Intercept([](const std::string&, const std::vector<std::string>& args) {
    return args[0] == "logs" ? std::optional<Reply>(Reply{"", ""}) : std::nullopt;
  });

  auto outcome = installer.ReportStatus();

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, AgentState::kNotRunning);
  std::string unready;
  // Only the first 20 unready pods get a line; the other 980 show up in the "0 of 1000" count
  // alone.
  for (int i = 0; i < 20; ++i)
    unready += "  zdr-k8s-agent-" + std::to_string(10000 + i) + " on node-" +
               std::to_string(10000 + i) + ": CrashLoopBackOff\n";
  EXPECT_THAT(out.out, HasSubstr("All pods:\n" + unready +
                                 "0 of 1000 agent pods ready; all of them: kubectl get pods -n "
                                 "zandrel-collector-agent -o wide\n\n"));
  EXPECT_THAT(out.out, HasSubstr("  - pod zdr-k8s-agent-10000 on node node-10000 (and 999 more "
                                 "pods alike),\n    container zdr-k8s-agent: CrashLoopBackOff"));
  // The report, the data check's block and the diagnosis, but not a line per pod.
  EXPECT_LT(std::count(out.out.begin(), out.out.end(), '\n'), 75);
  // The full table must not be asked for in addition to the summary.
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), "> " + kPodListing), 0);
  // The report and the diagnosis share one reading of the pods and one of the events.
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kPodsRead), 1);
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kWarningEvents), 1);
}

// Without the pods, a not-ready agent has no clean bill of health; a failure found elsewhere
// still names itself.
TEST_F(ScaleTest, PodsThatCannotBeReadAreNoVerdict) {
  // One of two pods is ready, which calls for a diagnosis, while two desired pods are few enough
  // for the plain table. The failing read is thus made for the diagnosis.
  runner.On(kDaemonSetQuery, Ok("1 1 2 2 1"));
  runner.On(kDeploymentQuery, Ok("1 1 1 1"));
  runner.On(kPodsRead, {"", "kubectl output exceeds 16 MiB"});

  auto outcome = installer.ReportStatus();

  ASSERT_TRUE(outcome.has_value());
  // An unread diagnosis is handed on as it is and not turned into kNotRunning, so the caller can
  // tell "not known" from "known to be down".
  EXPECT_EQ(*outcome, AgentState::kUnread);
  EXPECT_EQ(outcome->unreadReason, "kubectl output exceeds 16 MiB");
  // The leading dash marks this as the diagnosis's line; the report's summary words a failed read
  // without it.
  EXPECT_THAT(out.out, HasSubstr("  - could not list the agent's pods (kubectl output exceeds 16 "
                                 "MiB)\n"));
}

}  // namespace
}  // namespace installer
