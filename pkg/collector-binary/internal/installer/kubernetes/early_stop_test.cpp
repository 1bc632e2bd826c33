#include "installer/kubernetes/early_stop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

ClusterTime At(int hour, int minute, int second, long long micros = 0) {
  using namespace std::chrono;
  return sys_days(year(2026) / 12 / 20) + hours(hour) + minutes(minute) + seconds(second) +
         microseconds(micros);
}

TEST(ClusterTimeTest, ReadsTheFormsTheApiServerWrites) {
  struct Case {
    const char* text;
    std::optional<ClusterTime> time;
  };
  const std::vector<Case> cases = {
      {"2026-12-20T10:00:05Z", At(10, 0, 5)},
      {"2026-12-20T10:00:05.123456Z", At(10, 0, 5, 123456)},
      {"2026-12-20T10:00:05.5Z", At(10, 0, 5, 500000)},
      {"2026-12-20T10:00:05.1234567Z", At(10, 0, 5, 123456)},
      {"2026-12-20T11:30:05+01:30", At(10, 0, 5)},
      {"2026-12-20T09:00:05-01:00", At(10, 0, 5)},
      {"2026-12-20 10:00:05Z", std::nullopt},
      {"2026-12-20T10:00:05", std::nullopt},
      {"2026-12-20T10:00:05.Z", std::nullopt},
      {"2026-02-30T10:00:05Z", std::nullopt},
      {"2026-12-20T24:00:05Z", std::nullopt},
      {"2026-12-20T10:00:05Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseClusterTime(c.text), c.time) << c.text;
}

// A message holding a newline and tabs stays one event's message: free text comes quoted.
TEST(WarningEventsTest, AMessageCannotForgeAnotherEventAndTheLatestTimeIsTaken) {
  Listing<WarningEvent> read = ParseWarningEvents(testsupport::EventLines(
      testsupport::ReadFile(std::string(ZKA_TESTDATA) + "/events_failedcreate_series.json")));
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.unreadable, 0u);
  EXPECT_EQ(read.items[0].reason, "FailedCreate");
  EXPECT_EQ(read.items[0].kind, "DaemonSet");
  EXPECT_TRUE(
      read.items[0].message.ends_with("limited: pods=4\nFailedCreate\tDaemonSet\tzdr-k8s-"
                                      "agent\tforged"));
  EXPECT_EQ(read.items[0].lastSeen, At(10, 0, 5, 500000));  // series.lastObservedTime

  Listing<WarningEvent> old = ParseWarningEvents(testsupport::EventLines(
      testsupport::ReadFile(std::string(ZKA_TESTDATA) + "/events_failedcreate_at_nine.json")));
  ASSERT_EQ(old.items.size(), 1u);
  EXPECT_EQ(old.items[0].lastSeen, At(9, 0, 0));  // lastTimestamp, the eventTime being null

  // Lines that are not the template's: too few fields, a text not quoted, a literal cut short.
  EXPECT_EQ(ParseWarningEvents("not the fields\n").unreadable, 1u);
  Listing<WarningEvent> mixed = ParseWarningEvents(
      "\"BackOff\"\t\"Pod\"\t\"p\"\t\"m\"\t\t\t\n"
      "BackOff\t\"Pod\"\t\"p\"\t\"m\"\t\t\t\n"
      "\"BackOff\"\t\"Pod\"\t\"p\"\t\"m\\\"\t\t\t\n");
  EXPECT_EQ(mixed.items.size(), 1u);
  EXPECT_EQ(mixed.unreadable, 2u);
}

// A container of the per-node agent's only pod, not ready, judged with no events and no apply
// time. A crash is a last termination that failed (a non-zero code or the kernel's OOM kill);
// the container may run again by now, between two crashes.
TEST(EarlyStopTest, ACrashSeenAtLeastTwiceIsDefiniteEvenWhileTheContainerRunsAgain) {
  struct Case {
    const char* name;
    long long restarts;
    bool running;
    const char* lastReason;  // nullptr: no last termination
    long long lastCode;
    bool stops;
    bool deleting = false;
  };
  const std::vector<Case> cases = {
      {"TerminatedTwiceAndRunningAgain", 2, true, "Error", 1, true},
      {"OomKilledTwiceAndRunningAgain", 2, true, "OOMKilled", 137, true},
      {"TerminatedTwiceAndWaitingToStart", 2, false, "Error", 1, true},
      {"TerminatedOnceAndRunningAgain", 1, true, "Error", 1, false},
      {"RestartedTwiceAfterEndingWell", 2, true, "Completed", 0, false},
      {"RunningWithoutAnEnd", 0, true, nullptr, 0, false},
      // The revision a re-install replaces: its crash loop is over once the pod goes.
      {"TerminatedTwiceOnItsWayOut", 2, false, "Error", 1, false, true},
  };
  for (const Case& c : cases) {
    ContainerStatus container;
    container.name = "zdr-k8s-agent";
    container.restarts = c.restarts;
    container.running = c.running;
    container.endedBefore = c.lastReason != nullptr;
    container.lastReason = c.lastReason ? c.lastReason : "";
    container.lastCode = c.lastCode;
    AgentPod pod;
    pod.name = "zdr-k8s-agent-a";
    pod.node = "node-1";
    pod.app = "zdr-k8s-agent";
    pod.containers = {container};
    pod.deleting = c.deleting;
    EXPECT_EQ(ShowsEarlyStop({pod}, {}, AgentPart::kNodeAgent, std::nullopt), c.stops) << c.name;
  }
}

// The apply's time is what kubectl or the tool wrote of the object: the status a controller
// writes through its subresource, and another manager's update, come later and say nothing of
// the apply. Kubectl writes its entries under manager names that begin "kubectl".
TEST(AppliedWorkloadTest, TheApplysTimeIsTheLatestOfKubectlsOwnEntries) {
  const std::string kubectl =
      R"({"manager":"kubectl-client-side-apply","operation":"Update","time":"2026-12-20T10:00:05Z"})";
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::uint64_t> generation;
    std::optional<ClusterTime> at;
  };
  const std::vector<Case> cases = {
      {"KubectlsApply", "3 [" + kubectl + "]", 3, At(10, 0, 5)},
      {"StatusOfTheController",
       "3 [" + kubectl +
           R"(,{"manager":"kube-controller-manager","operation":"Update",)"
           R"("subresource":"status","time":"2026-12-20T10:00:09Z"}])",
       3, At(10, 0, 5)},
      {"StatusWrittenByKubectl",
       "3 [" + kubectl +
           R"(,{"manager":"kubectl-edit","operation":"Update","subresource":"status",)"
           R"("time":"2026-12-20T10:00:09Z"}])",
       3, At(10, 0, 5)},
      {"AnotherManagersUpdate",
       "3 [" + kubectl +
           R"(,{"manager":"kube-controller-manager","operation":"Update",)"
           R"("time":"2026-12-20T10:00:09Z"}])",
       3, At(10, 0, 5)},
      {"TheToolsLaterApply",
       "4 [" + kubectl +
           R"(,{"manager":"zandrel-k8s-agent","operation":"Apply","time":"2026-12-20T10:00:07Z"}])",
       4, At(10, 0, 7)},
      {"NoEntryOfTheApply", R"(2 [{"manager":"helm","time":"2026-12-20T10:00:07Z"}])", 2,
       std::nullopt},
      {"NoManagedFields", "2 ", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeRunner runner;
    runner.On(testsupport::AppliedRead(true), testsupport::Ok(c.answer));
    const AppliedWorkload applied = ReadApplied(runner, AgentPart::kClusterAgent);
    EXPECT_EQ(applied.generation, c.generation);
    EXPECT_EQ(applied.at, c.at);
  }
}

}  // namespace
}  // namespace installer
