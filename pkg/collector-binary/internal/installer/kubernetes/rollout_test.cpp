#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/expected_report.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/installer_harness.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using std::chrono::milliseconds;
using testsupport::kDaemonSetQuery;
using testsupport::kDaemonSetWatch;
using testsupport::kDeploymentQuery;
using testsupport::kDeploymentWatch;

const std::string kDaemonSetHeading = "Waiting for DaemonSet to be ready...\n";
const std::string kDeploymentHeading = "Waiting for cluster-agent Deployment to be ready...\n";
const std::string kDeploymentReady = "\nCluster-agent Deployment ready: 1/1\n";
const std::string kFullPhase(24, '.');

using testsupport::Ok;

using testsupport::kExitOne;
const Reply kNoKubectl{"", "exec: \"kubectl\": executable file not found in $PATH"};

class RolloutTest : public ::testing::Test, protected testsupport::InstallerHarness {
 protected:
  // The wait's reads of pods and events find nothing failing unless a test says otherwise.
  RolloutTest() {
    for (const std::string& key : {testsupport::kPodsRead, testsupport::kWarningEvents})
      runner.On(key, Ok(""));
  }
  // Every sleep is one 5-second poll interval.
  void ExpectSleeps(int count) {
    EXPECT_EQ(sleeper.count, count);
    EXPECT_EQ(sleeper.total, std::chrono::seconds(5 * count));
  }
  // Each read of the pods and of the events takes 4 s on the clock, as at thousands of pods;
  // the DaemonSet's polls answer what poll gives, at the times recorded.
  std::shared_ptr<std::vector<milliseconds>> SlowJudgementReads(std::function<std::string()> poll) {
    auto times = std::make_shared<std::vector<milliseconds>>();
    runner.Intercept([this, times, poll](
                         const std::string&,
                         const std::vector<std::string>& args) -> std::optional<Reply> {
      const std::string key = testsupport::KubectlKey(args);
      if (key == testsupport::kPodsRead || key == testsupport::kWarningEvents) {
        sleeper.Advance(milliseconds(4000));
        return Ok("");
      }
      if (key != kDaemonSetQuery) return std::nullopt;
      times->push_back(std::chrono::duration_cast<milliseconds>(sleeper.Now().time_since_epoch()));
      return Ok(poll());
    });
    return times;
  }
  int CallsOf(const std::string& key) const {
    return static_cast<int>(std::count(runner.calls.begin(), runner.calls.end(), key));
  }
};

// One DaemonSet poll's answer (generation, observed generation, desired, updated, ready),
// repeated on every attempt: either ready at the first attempt, or never, in which case phase 1
// ends its line of dots with the counts it last read and phase 2 follows.
struct DaemonSetCase {
  const char* name;
  Reply reading;
  const char* readyLine;    // nullptr: never ready
  const char* counts = "";  // READY/DESIRED as shown when never ready
};

class DaemonSetPollTest : public RolloutTest,
                          public ::testing::WithParamInterface<DaemonSetCase> {};

TEST_P(DaemonSetPollTest, ReadyAtOnceOrAfterAllAttempts) {
  const DaemonSetCase& c = GetParam();
  runner.On(kDaemonSetQuery, c.reading);
  runner.On(kDeploymentQuery, Ok("1 1 1 1"));

  RolloutSeen result = installer.waitForRollout({});

  ASSERT_TRUE(result.last.deployment.Ready());
  EXPECT_EQ(result.last.daemonSet.Ready(), c.readyLine != nullptr);
  std::string phase1 =
      c.readyLine ? c.readyLine
                  : kFullPhase + "\nDaemonSet not ready after 120s: " + c.counts + " pods\n";
  EXPECT_EQ(out.out, kDaemonSetHeading + phase1 + kDeploymentHeading + kDeploymentReady);
  ExpectSleeps(c.readyLine ? 0 : 24);
  // Each phase tries a watch first (this runner has none, so it ends at once), then polls: one
  // run per attempt, whatever it answers, and pods and events every 5 s from 5 s.
  EXPECT_EQ(CallsOf(kDaemonSetQuery), c.readyLine ? 1 : 24);
  // And what the apply made of each workload once, before either phase.
  EXPECT_EQ(runner.calls.size(), c.readyLine ? 6u : 2u + 1u + 24u + 46u + 1u + 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rollout, DaemonSetPollTest,
    ::testing::Values(
        DaemonSetCase{"ThreeOfThree", Ok("4 4 3 3 3"), "\nDaemonSet ready: 3/3 pods\n"},
        DaemonSetCase{"TrimmedOutput", Ok(" 1 1 2 2 2\n"), "\nDaemonSet ready: 2/2 pods\n"},
        // A re-install: the old pods are all ready, but the controller has not yet seen the
        // new revision, or has not yet replaced them.
        DaemonSetCase{"NewRevisionNotObserved", Ok("5 4 3 3 3"), nullptr, "3/3"},
        DaemonSetCase{"OldPodsNotReplaced", Ok("5 5 3 1 3"), nullptr, "3/3"},
        DaemonSetCase{"ZeroOfZero", Ok("1 1 0 0 0"), nullptr, "0/0"},
        DaemonSetCase{"FewerReadyThanDesired", Ok("1 1 3 3 1"), nullptr, "1/3"},
        // kubectl prints an absent field as nothing, so the spaces around it stay.
        DaemonSetCase{"UpdatedAbsent", Ok("1 1 2  2"), nullptr, "2/2"},
        DaemonSetCase{"StatusAbsent", Ok("1    "), nullptr, "0/0"},
        DaemonSetCase{"GenerationAbsent", Ok(" 1 2 2 2"), nullptr, "0/2"},
        DaemonSetCase{"NothingPrinted", Ok(""), nullptr, "0/0"},
        DaemonSetCase{"BeyondThirtyTwoBits", Ok("9 9 4294967296 4294967296 4294967296"),
                      "\nDaemonSet ready: 4294967296/4294967296 pods\n"},
        // An answer that is not five counts is a failed poll, and never shown.
        DaemonSetCase{"SameNumberOtherText", Ok("1 1 03 3 3"), nullptr, "0/0"},
        DaemonSetCase{"NotABareNumber", Ok("1 1 3 3 3 warning: stale"), nullptr, "0/0"},
        DaemonSetCase{"Letters", Ok("3 3 x x x"), nullptr, "0/0"},
        DaemonSetCase{"Negative", Ok("3 3 -1 -1 -1"), nullptr, "0/0"},
        DaemonSetCase{"Signed", Ok("+3 +3 2 2 2"), nullptr, "0/0"},
        DaemonSetCase{"LeadingZeros", Ok("3 3 00 00 00"), nullptr, "0/0"},
        DaemonSetCase{"TerminalEscapes", Ok("3 3 \x1b[2J \x1b[2J \x1b[2J"), nullptr, "0/0"},
        DaemonSetCase{"ExtraField", Ok("3 3 2 2 2 extra"), nullptr, "0/0"},
        DaemonSetCase{"ExtraCount", Ok("3 3 2 2 2 2"), nullptr, "0/0"},
        DaemonSetCase{"TabSeparated", Ok("3\t3 2 2 2"), nullptr, "0/0"},
        DaemonSetCase{"BeyondSixtyFourBits", Ok("1 1 18446744073709551616 1 1"), nullptr, "0/0"},
        DaemonSetCase{"QueryFails", kExitOne, nullptr, "0/0"},
        DaemonSetCase{"KubectlMissing", kNoKubectl, nullptr, "0/0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RolloutTest, ReinstallWaitsForTheNewRevision) {
  runner.On(kDaemonSetQuery, Ok("2 1 3 3 3"));
  runner.On(kDaemonSetQuery, Ok("2 2 3 1 2"));
  runner.On(kDaemonSetQuery, Ok("2 2 3 3 3"));
  runner.On(kDeploymentQuery, Ok("2 1 1 1"));
  runner.On(kDeploymentQuery, Ok("2 2 1 1"));

  ASSERT_TRUE(installer.waitForRollout({}).Ready());

  EXPECT_EQ(out.out, kDaemonSetHeading + "..\nDaemonSet ready: 3/3 pods\n" + kDeploymentHeading +
                         "." + kDeploymentReady);
  ExpectSleeps(3);
}

// One Deployment poll's answer (generation, observed generation, updated, ready), repeated on
// every attempt, with the DaemonSet ready at once.
struct DeploymentCase {
  const char* name;
  Reply reading;
  bool ready;
};

class DeploymentPollTest : public RolloutTest,
                           public ::testing::WithParamInterface<DeploymentCase> {};

TEST_P(DeploymentPollTest, ReadyAtOnceOrTimesOut) {
  const DeploymentCase& c = GetParam();
  runner.On(kDaemonSetQuery, Ok("1 1 1 1 1"));
  runner.On(kDeploymentQuery, c.reading);

  RolloutSeen result = installer.waitForRollout({});

  EXPECT_FALSE(result.definiteFailure);
  std::string phase1 = kDaemonSetHeading + "\nDaemonSet ready: 1/1 pods\n" + kDeploymentHeading;
  if (c.ready) {
    EXPECT_TRUE(result.Ready());
    EXPECT_EQ(out.out, phase1 + kDeploymentReady);
    ExpectSleeps(0);
  } else {
    ASSERT_FALSE(result.last.deployment.Ready());
    EXPECT_TRUE(result.last.daemonSet.Ready());
    EXPECT_EQ(out.out, phase1 + kFullPhase + "\n");
    ExpectSleeps(24);
    EXPECT_EQ(CallsOf(kDeploymentQuery), 24);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rollout, DeploymentPollTest,
    ::testing::Values(DeploymentCase{"One", Ok("3 3 1 1"), true},
                      DeploymentCase{"WithSpaces", Ok(" 1 1 1 1 \n"), true},
                      DeploymentCase{"NewRevisionNotObserved", Ok("3 2 1 1"), false},
                      DeploymentCase{"OldPodStillServing", Ok("3 3 0 1"), false},
                      DeploymentCase{"NoneReadyYet", Ok("1 1 1"), false},
                      DeploymentCase{"Zero", Ok("1 1 1 0"), false},
                      DeploymentCase{"Two", Ok("1 1 2 2"), false},
                      DeploymentCase{"LeadingZero", Ok("1 1 1 01"), false},
                      DeploymentCase{"ExtraField", Ok("1 1 1 1 1"), false},
                      DeploymentCase{"Letters", Ok("1 1 1 x"), false},
                      DeploymentCase{"NothingPrinted", Ok(""), false},
                      DeploymentCase{"QueryFails", kExitOne, false},
                      DeploymentCase{"KubectlMissing", kNoKubectl, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RolloutTest, DeploymentReadyAfterSomeDots) {
  runner.On(kDaemonSetQuery, Ok("1 1 1 1 1"));
  runner.On(kDeploymentQuery, Ok("1 1 1"));
  runner.On(kDeploymentQuery, kExitOne);
  runner.On(kDeploymentQuery, Ok("1 1 1 0"));
  runner.On(kDeploymentQuery, Ok("1 1 1 1"));

  ASSERT_TRUE(installer.waitForRollout({}).Ready());

  EXPECT_EQ(out.out, kDaemonSetHeading + "\nDaemonSet ready: 1/1 pods\n" + kDeploymentHeading +
                         "..." + kDeploymentReady);
  ExpectSleeps(3);
}

TEST_F(RolloutTest, NeitherWorkloadReadyWaitsBothPhasesInFull) {
  runner.On(kDaemonSetQuery, Ok("1 1 2 2 0"));
  runner.On(kDeploymentQuery, Ok("1 1 1"));

  RolloutSeen result = installer.waitForRollout({});

  ASSERT_FALSE(result.last.deployment.Ready());
  EXPECT_FALSE(result.last.daemonSet.Ready());
  EXPECT_EQ(result.last.daemonSet.DesiredPods(), "2");
  EXPECT_FALSE(result.definiteFailure);
  EXPECT_EQ(out.out, kDaemonSetHeading + kFullPhase +
                         "\nDaemonSet not ready after 120s: 0/2 pods\n" + kDeploymentHeading +
                         kFullPhase + "\n");
  ExpectSleeps(48);
  EXPECT_EQ(CallsOf(kDaemonSetQuery), 24);
  EXPECT_EQ(CallsOf(kDeploymentQuery), 24);
  // A watch, then pods and events at 5, 10, ... 115 s of each phase, and each workload's apply
  // time at the first of them.
  EXPECT_EQ(runner.calls.size(), 2u + 48u + 92u + 2u);
}

TEST_F(RolloutTest, TheGivenLimitBoundsEachPhaseAndNamesItInWholeSeconds) {
  runner.On(kDaemonSetQuery, Ok("1 1 2 2 0"));
  runner.On(kDeploymentQuery, Ok("1 1 1"));
  config.WaitLimit = std::chrono::milliseconds(12'500);

  RolloutSeen result = installer.waitForRollout({});

  ASSERT_FALSE(result.Ready());
  // Polls at 0, 5 and 10 s, then a sleep up to 12.5 s, in each phase.
  EXPECT_EQ(sleeper.count, 6);
  EXPECT_EQ(sleeper.total, std::chrono::milliseconds(25'000));
  EXPECT_NE(out.out.find("\nDaemonSet not ready after 13s: 0/2 pods\n"), std::string::npos)
      << out.out;
}

// Pods that are slow but healthy: one being created (its image pulled), one running but not
// ready yet, without restarts; made at half past nine.
constexpr const char* kSlowPods = R"({"items": [
  {"metadata": {"name": "zdr-k8s-agent-a", "labels": {"app": "zdr-k8s-agent"},
                "creationTimestamp": "2026-12-20T09:30:00Z"},
   "status": {"conditions": [{"type": "Ready", "status": "False"}],
              "containerStatuses": [{"name": "zdr-k8s-agent", "ready": false, "restartCount": 0,
                                     "state": {"waiting": {"reason": "ContainerCreating"}}}]}},
  {"metadata": {"name": "zdr-k8s-agent-b", "labels": {"app": "zdr-k8s-agent"},
                "creationTimestamp": "2026-12-20T09:31:00Z"},
   "status": {"conditions": [{"type": "Ready", "status": "False"}],
              "containerStatuses": [{"name": "zdr-k8s-agent", "ready": false, "restartCount": 0,
                                     "state": {"running": {}}}]}}]})";

// What the wait's reads of one workload's pods find, read by read (the last repeats), with the
// other workload ready at once; empty events unless given. A definite failure on two reads in
// a row (at 5 and 10 s) ends the wait at the third attempt, after two sleeps; anything else
// waits in full.
struct FailFastCase {
  const char* name;
  bool clusterAgent;                  // the phase judged: false for the DaemonSet's
  std::vector<std::string> podFiles;  // in testdata
  const char* events;                 // a testdata file, or nullptr
  const char* stopLine;               // nullptr: the phase waits its full time
  const char* applied = nullptr;      // the API server's time of the apply; nullptr: unknown
  bool foreseen = false;              // the pre-flight saw PodSecurity refuse the pods
};

class FailFastTest : public RolloutTest, public ::testing::WithParamInterface<FailFastCase> {};

TEST_P(FailFastTest, StopsOnlyAtADefiniteFailureSeenTwice) {
  const FailFastCase& c = GetParam();
  const std::string data = ZKA_TESTDATA;
  runner.On(kDaemonSetQuery, Ok(c.clusterAgent ? "1 1 1 1 1" : "1 1 2 2 0"));
  runner.On(kDeploymentQuery, Ok(c.clusterAgent ? "1 1 1" : "1 1 1 1"));
  // Both workloads' pods come in one read; the phase judges its own.
  const std::string& podsKey = testsupport::kPodsRead;
  runner.Intercept([&, read = size_t{0}](
                       const std::string&,
                       const std::vector<std::string>& args) mutable -> std::optional<Reply> {
    std::string key = "kubectl";
    for (const std::string& arg : args) key += " " + arg;
    if (key == podsKey) {
      const std::string& file = c.podFiles[std::min(read++, c.podFiles.size() - 1)];
      return Ok(testsupport::PodLines(file == "slow" ? kSlowPods
                                                     : testsupport::ReadFile(data + "/" + file)));
    }
    if (key == testsupport::kWarningEvents && c.events)
      return Ok(testsupport::EventLines(testsupport::ReadFile(data + "/" + c.events)));
    if (key == testsupport::AppliedRead(c.clusterAgent) && c.applied)
      return Ok(std::string(R"(1 [{"manager":"kube-controller-manager","operation":"Update",)") +
                R"("subresource":"status","time":"2030-01-01T00:00:00Z"},)" +
                R"({"manager":"kubectl-client-side-apply","operation":"Update","time":")" +
                c.applied + R"("}])");
    return std::nullopt;
  });

  RolloutSeen result = installer.waitForRollout({.podSecurityWarned = c.foreseen});

  EXPECT_EQ(result.last.deployment.Ready(), !c.stopLine && !c.clusterAgent);
  EXPECT_EQ(result.definiteFailure, c.stopLine != nullptr);
  std::string phase1 = c.clusterAgent ? "\nDaemonSet ready: 1/1 pods\n" : "";
  // One sighting settles a failure the pre-flight foresaw; any other must show twice.
  std::string judged =
      c.stopLine ? (c.foreseen ? "." : "..") + std::string(c.stopLine) : kFullPhase;
  if (c.clusterAgent)
    EXPECT_EQ(out.out,
              kDaemonSetHeading + phase1 + kDeploymentHeading + judged + (c.stopLine ? "" : "\n"));
  else if (c.stopLine)
    EXPECT_EQ(out.out, kDaemonSetHeading + judged);
  else
    EXPECT_EQ(out.out, kDaemonSetHeading + judged + "\nDaemonSet not ready after 120s: 0/2 pods\n" +
                           kDeploymentHeading + kDeploymentReady);
  ExpectSleeps(c.stopLine ? (c.foreseen ? 1 : 2) : 24);
  EXPECT_EQ(CallsOf(podsKey), c.stopLine ? (c.foreseen ? 1 : 2) : 23);
}

INSTANTIATE_TEST_SUITE_P(
    Rollout, FailFastTest,
    ::testing::Values(
        FailFastCase{"SlowButHealthy", false, {"slow"}, nullptr, nullptr},
        FailFastCase{"CrashLoop",
                     false,
                     {"pods_crashloop.json"},
                     nullptr,
                     "\nDaemonSet not ready: 0/2 pods after 10s: a definite failure was found\n"},
        // Pods refused by admission never exist; the controller's event tells.
        FailFastCase{"PodsRefused",
                     false,
                     {"list_empty.json"},
                     "events_podsecurity.json",
                     "\nDaemonSet not ready: 0/2 pods after 10s: a definite failure was found\n"},
        FailFastCase{"PodsRefusedAsThePreflightForesaw",
                     false,
                     {"list_empty.json"},
                     "events_podsecurity.json",
                     "\nDaemonSet not ready: 0/2 pods after 5s: a definite failure was found\n",
                     nullptr,
                     true},
        FailFastCase{"ImagePullRecovers",
                     true,
                     {"pods_imagepull.json", "list_empty.json"},
                     nullptr,
                     nullptr},
        FailFastCase{"ImagePullPersists",
                     true,
                     {"pods_imagepull.json"},
                     nullptr,
                     "\nCluster-agent Deployment not ready: 0/1 after 10s: a definite failure "
                     "was found\n"},
        FailFastCase{"OOMKilled",
                     true,
                     {"pods_oomkilled.json"},
                     nullptr,
                     "\nCluster-agent Deployment not ready: 0/1 after 10s: a definite failure "
                     "was found\n"},
        // The cluster agent's pods are made by its ReplicaSet, whose event tells.
        FailFastCase{"ClusterAgentPodsRefused",
                     true,
                     {"list_empty.json"},
                     "events_quota.json",
                     "\nCluster-agent Deployment not ready: 0/1 after 10s: a definite failure "
                     "was found\n"},
        // The per-node agent's refusal says nothing about the cluster agent.
        FailFastCase{
            "OtherWorkloadsEvents", true, {"list_empty.json"}, "events_podsecurity.json", nullptr},
        // A refusal left from an earlier run, before the operator fixed its cause.
        FailFastCase{"StaleFailedCreate",
                     false,
                     {"list_empty.json"},
                     "events_failedcreate_at_nine.json",
                     nullptr,
                     "2026-12-20T10:00:00Z"},
        FailFastCase{"FailedCreateOfThisRun",
                     false,
                     {"list_empty.json"},
                     "events_failedcreate_at_nine.json",
                     "\nDaemonSet not ready: 0/2 pods after 10s: a definite failure was found\n",
                     "2026-12-20T08:59:59Z"},
        // A re-apply that changed nothing keeps the earlier apply's time; the pods made after
        // the refusal say it is over.
        FailFastCase{"StaleFailedCreateAfterAReapplyThatChangedNothing",
                     false,
                     {"slow"},
                     "events_failedcreate_at_nine.json",
                     nullptr,
                     "2026-12-20T08:00:00Z"},
        // An old event whose series went on after the apply is this run's.
        FailFastCase{"FailedCreateRecurringSinceTheApply",
                     false,
                     {"list_empty.json"},
                     "events_failedcreate_series.json",
                     "\nDaemonSet not ready: 0/2 pods after 10s: a definite failure was found\n",
                     "2026-12-20T10:00:00Z"},
        // The cluster may be adding a node: the diagnosis at the end tells.
        FailFastCase{"FailedSchedulingWhileTheLimitRuns",
                     false,
                     {"slow"},
                     "events_failedscheduling.json",
                     nullptr,
                     "2026-12-20T10:00:00Z"},
        // The cluster agent's pod of that list restarted once and runs again.
        FailFastCase{"OneRestartThenRunning", true, {"pods_crashloop.json"}, nullptr, nullptr},
        // A re-install: the old revision's crash-looping pod is on its way out.
        FailFastCase{"OldRevisionCrashLoopingOnItsWayOut",
                     false,
                     {"pods_crashloop_replaced.json"},
                     nullptr,
                     nullptr},
        // A clean judgement between two failed ones: they are not two in a row.
        FailFastCase{"FailedCleanFailed",
                     false,
                     {"pods_crashloop.json", "slow", "pods_crashloop.json", "slow"},
                     nullptr,
                     nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// What the DaemonSet's watch prints and when, with the Deployment's watch ready at once; the
// poll answers when the watch has ended early.
struct WatchCase {
  const char* name;
  FakeRunner::WatchScript script;
  Reply poll;
  std::string phase1;  // what phase 1 prints after its heading
  int polls;
  int sleeps;
};

class DaemonSetWatchTest : public RolloutTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(DaemonSetWatchTest, ReadyAtTheFirstLineThatShowsIt) {
  const WatchCase& c = GetParam();
  runner.OnWatch(kDaemonSetWatch, c.script);
  runner.On(kDaemonSetQuery, c.poll);
  runner.OnWatch(kDeploymentWatch, {{{milliseconds(0), "1 1 1 1"}}, std::nullopt});

  RolloutSeen result = installer.waitForRollout({});

  EXPECT_TRUE(result.last.deployment.Ready());
  EXPECT_EQ(out.out, kDaemonSetHeading + c.phase1 + kDeploymentHeading + kDeploymentReady);
  EXPECT_EQ(CallsOf(kDaemonSetQuery), c.polls);
  EXPECT_EQ(CallsOf("~ " + kDaemonSetWatch), 1);
  EXPECT_EQ(sleeper.count, c.sleeps);
}

const std::string kNotReady = kFullPhase + "\nDaemonSet not ready after 120s: 2/3 pods\n";

INSTANTIATE_TEST_SUITE_P(
    Rollout, DaemonSetWatchTest,
    ::testing::Values(
        WatchCase{"ReadyAtOnce",
                  {{{milliseconds(0), "1 1 3 3 3"}}, {}},
                  kExitOne,
                  "\nDaemonSet ready: 3/3 pods\n",
                  0,
                  0},
        // A re-install: the old revision's line first, then the rolling, then ready; kubectl
        // may print a line twice.
        WatchCase{"StaleRevisionRollingReady",
                  {{{milliseconds(0), "2 1 3 3 3"},
                    {milliseconds(0), "2 1 3 3 3"},
                    {milliseconds(1500), "2 2 3 1 2"},
                    {milliseconds(7200), "2 2 3 3 3"}},
                   {}},
                  kExitOne,
                  "..\nDaemonSet ready: 3/3 pods\n",
                  0,
                  0},
        // A line that is no reading is a failed reading, and the watch goes on.
        WatchCase{"LineNotNumbers",
                  {{{milliseconds(0), "3 3 x x x"}, {milliseconds(900), "1 1 2 2 2"}}, {}},
                  kExitOne,
                  ".\nDaemonSet ready: 2/2 pods\n",
                  0,
                  0},
        WatchCase{"EmptyFieldsThenReady",
                  {{{milliseconds(0), "1    "}, {milliseconds(2000), "1 1 1 1 1"}}, {}},
                  kExitOne,
                  ".\nDaemonSet ready: 1/1 pods\n",
                  0,
                  0},
        // The watch ends early, however it ends: polls take over at once, then every 5 s.
        WatchCase{"EndsEarlyThenAPollSeesItReady",
                  {{{milliseconds(0), "1 1 3 3 1"}}, {{milliseconds(3000), "exit status 1"}}},
                  Ok("1 1 3 3 3"),
                  ".\nDaemonSet ready: 3/3 pods\n",
                  1,
                  0},
        WatchCase{"EndsCleanlyThenPollsUntilTheLimit",
                  {{{milliseconds(0), "1 1 3 3 2"}}, {{milliseconds(2500), ""}}},
                  Ok("1 1 3 3 2"),
                  kNotReady,
                  24,
                  47},
        // A watch that never shows it ready runs until the phase's limit, and no poll is made.
        WatchCase{"TimeLimit", {{{milliseconds(0), "1 1 3 3 2"}}, {}}, kExitOne, kNotReady, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// While the watch is quiet, the pods are judged at 5 s and 10 s, and a failure seen in both
// ends the wait.
TEST_F(RolloutTest, CrashLoopFoundWhileTheWatchIsQuiet) {
  const std::string data = ZKA_TESTDATA;
  runner.OnWatch(kDaemonSetWatch, {{{milliseconds(0), "1 1 2 2 0"}}, std::nullopt});
  runner.Intercept(
      [&](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
        if (testsupport::KubectlKey(args) != testsupport::kPodsRead) return std::nullopt;
        return Ok(testsupport::PodLines(testsupport::ReadFile(data + "/pods_crashloop.json")));
      });

  RolloutSeen result = installer.waitForRollout({});

  EXPECT_TRUE(result.definiteFailure);
  EXPECT_EQ(out.out, kDaemonSetHeading +
                         "..\nDaemonSet not ready: 0/2 pods after 10s: a definite failure was "
                         "found\n");
  EXPECT_EQ(CallsOf(testsupport::kPodsRead), 2);
  EXPECT_EQ(CallsOf(kDaemonSetQuery), 0);
  EXPECT_EQ(sleeper.count, 0);
}

// A watch served from a cache may first show the revision the apply replaced, ready; the wait
// goes on until a line of the applied generation shows it.
TEST_F(RolloutTest, ALineOfAnOlderGenerationThanTheAppliedOneIsPassedOver) {
  runner.On(testsupport::AppliedRead(false), Ok("2 []"));
  runner.On(testsupport::AppliedRead(true), Ok("3 []"));
  runner.OnWatch(kDaemonSetWatch, {{{milliseconds(500), "1 1 2 2 2"},
                                    {milliseconds(2000), "2 1 2 2 2"},
                                    {milliseconds(5200), "2 2 2 2 2"}},
                                   std::nullopt});
  runner.On(kDeploymentQuery, Ok("2 2 1 1"));
  runner.On(kDeploymentQuery, Ok("3 3 1 1"));

  RolloutSeen result = installer.waitForRollout({});

  EXPECT_TRUE(result.Ready());
  EXPECT_EQ(out.out, kDaemonSetHeading + "..\nDaemonSet ready: 2/2 pods\n" + kDeploymentHeading +
                         "." + kDeploymentReady);
  EXPECT_EQ(CallsOf(kDeploymentQuery), 2);
  // Read once each, right after the apply, before anything is followed.
  ASSERT_GE(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[0], testsupport::AppliedRead(false));
  EXPECT_EQ(runner.calls[1], testsupport::AppliedRead(true));
}

// At thousands of pods each list takes kubectl seconds: a watch that ended while the judgement's
// reads ran is seen at once, polls go on every pass whatever those reads cost, and the phase
// ends ready when a poll shows it.
TEST_F(RolloutTest, AnEarlyEndedWatchIsStillPolledWhenTheJudgementsReadsAreSlow) {
  runner.UseClock(&sleeper);
  runner.OnWatch(kDaemonSetWatch, {{{milliseconds(0), "1 1 2 2 0"}}, {{milliseconds(4000), ""}}});
  int polls = 0;
  const auto pollTimes =
      SlowJudgementReads([&] { return ++polls < 6 ? "1 1 2 2 1" : "1 1 2 2 2"; });
  runner.On(kDeploymentQuery, Ok("1 1 1 1"));

  RolloutSeen result = installer.waitForRollout({});

  EXPECT_TRUE(result.last.daemonSet.Ready());
  EXPECT_THAT(out.out, ::testing::HasSubstr("\nDaemonSet ready: 2/2 pods\n"));
  ASSERT_EQ(pollTimes->size(), 6u);
  // No poll waits for more than one judgement's reads beyond its due time.
  for (size_t i = 1; i < pollTimes->size(); ++i)
    EXPECT_LE((*pollTimes)[i] - (*pollTimes)[i - 1], milliseconds(5000 + 8000)) << i;
}

// A phase whose polls were held up by slow reads reads once more before it ends not ready.
TEST_F(RolloutTest, APolledPhaseNeverEndsNotReadyOnAReadingOlderThanATick) {
  runner.UseClock(&sleeper);
  runner.OnWatch(kDaemonSetWatch, {{{milliseconds(0), "1 1 2 2 0"}}, {{milliseconds(1000), ""}}});
  const auto pollTimes = SlowJudgementReads([] { return "1 1 2 2 1"; });
  runner.OnWatch(kDeploymentWatch, {{{milliseconds(0), "1 1 1 1"}}, std::nullopt});

  RolloutSeen result = installer.waitForRollout({});

  EXPECT_FALSE(result.last.daemonSet.Ready());
  EXPECT_THAT(out.out, ::testing::HasSubstr("\nDaemonSet not ready after 120s: 1/2 pods\n"));
  ASSERT_FALSE(pollTimes->empty());
  EXPECT_GE(pollTimes->back(), milliseconds(120000));
}

}  // namespace
}  // namespace installer
