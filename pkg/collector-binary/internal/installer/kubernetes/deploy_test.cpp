/*
 * Runs KubernetesInstaller::Deploy against scripted kubectl answers, a scratch temporary folder,
 * recorded output and a sleeper that counts its sleeps, then checks the outcome, the printed text
 * and the commands that ran. A fixture holds these fakes and the replies for the apply and for the
 * two workload queries. A test changes the config and replies first and calls the fixture's
 * Deploy() last, because that call registers the query replies. While kubectl apply is being
 * answered, the fixture also records what the temporary folder holds, since the run deletes it
 * right afterwards. The tests cover success, refused data, failed writes, a failed apply, a wait
 * that runs out and a crash loop.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/expected_report.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/metrics_page.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::kAgentPodLines;
using testsupport::kDaemonSetListing;
using testsupport::kDaemonSetQuery;
using testsupport::kDaemonSetWatch;
using testsupport::kDeploymentListing;
using testsupport::kDeploymentQuery;
using testsupport::kDeploymentWatch;
using testsupport::kNodesRead;
using testsupport::kPodListing;
using testsupport::kPodsRead;
using testsupport::kWarningEvents;

using testsupport::kExitOne;
using testsupport::LogRead;
using testsupport::MetricsPage;
using testsupport::MetricsRead;
using testsupport::Ok;

// One agent of each kind, on one node.
const std::string kClusterPod = "zdr-k8s-cluster-agent-5c7d9-x2k4p";
const std::string kNodePod = "zdr-k8s-agent-abcde";
// Tab-separated pod lines, the answer tests script for kAgentPodLines. The data check takes from
// them which pods to read metrics from and the node shown beside each pod in the table.
const std::string kOneNode = kClusterPod + "\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\n" +
                             kNodePod + "\tnode-1\tzdr-k8s-agent\tRunning\t\tTrue\n";
const std::string kTableHeader =
    "  POD                                NODE\n"
    "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n";

// The text printSummary writes for a real run, not for a dry run. The fixed values must match the
// fixture's config; the cluster name is a parameter because most tests set their own.
std::string Summary(const std::string& clusterName) {
  return "Deploying OTel Collector DaemonSet...\n"
         "  Gateway IP: 10.1.2.3:8443\n"
         "  Organizational Unit: ou-7\n"
         "  Cluster Name: " +
         clusterName +
         "\n"
         "\n";
}

// Returns the permission bits alone: the mask 07777 drops the file type, so a private folder
// compares equal to 0700. A path that cannot be read gives -1, which equals no real mode.
int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// What the temporary folder looked like while kubectl apply ran.
struct ApplySeen {
  std::string path;
  // Names found in the scratch TMPDIR at that moment; the run's own folder should be the sole
  // entry.
  std::vector<std::string> tmpEntries;
  int dirMode = -1;
  int fileMode = -1;
};

// Fixture for one Deploy run with fakes in place of kubectl, the output, the environment and the
// sleeper. As set up, a run over an installed agent succeeds up to the data check, so a test
// scripts just what differs.
class DeployTest : public ::testing::Test {
 protected:
  DeployTest() {
    // Fixed, so the modes the files get are known.
    previousMask_ = ::umask(022);
    // Ties the runner to the sleeper that the installer waits with, so both go by the same time
    // and no test really waits out the 120 s limit.
    runner.UseClock(&sleeper);
    runner.On(kDaemonSetListing, Ok(""));
    runner.On(kDeploymentListing, Ok(""));
    runner.On(kPodListing, Ok(""));
    // The manifest path is random, so apply is answered here rather than by the script.
    runner.Intercept(
        [this](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
          // The runner records a call before it asks this function, so size 1 means the apply
          // itself is being answered. Nothing clears writeFailure afterwards, so one match makes
          // the later writes fail too.
          if (failWritesAtCall > 0 && runner.calls.size() == failWritesAtCall)
            out.writeFailure = "failed to write to standard output: broken pipe";
          // Recognizes the apply by rebuilding its arguments around the last one, the path. A
          // dry-run apply carries one more argument and does not match. The size check comes first
          // because back() on an empty list is undefined.
          if (args.size() > 2 && args == ApplyArgs(args.back())) {
            const std::string& path = args.back();
            std::string dir = path.substr(0, path.rfind('/'));
            // Must be read here, inside the call: Deploy removes the folder as soon as kubectl
            // apply returns, whether it succeeded or not.
            applied = ApplySeen{path, tmp.List(), ModeOf(dir), ModeOf(path)};
            return applyReply;
          }
          // Keeps the folder's content at the first "get" after the start; later ones leave it
          // alone because the optional is already set.
          if (!args.empty() && args[0] == "get" && !tmpAtFirstPoll) tmpAtFirstPoll = tmp.List();
          return std::nullopt;
        });
  }
  // The umask belongs to the whole process, so it is put back for the tests that run after this
  // one.
  ~DeployTest() override { ::umask(previousMask_); }

  // Registers the two query replies at the last moment, so a test can assign daemonSetReply or
  // replicasReply beforehand; assigning them after this call has no effect. One registered reply
  // serves repeated polls. The empty NamespaceSeen does not count as a missing namespace, so the
  // run is treated as a re-install and a failed apply removes nothing from the cluster.
  Result<Outcome> Deploy() {
    runner.On(kDaemonSetQuery, daemonSetReply);
    runner.On(kDeploymentQuery, replicasReply);
    return installer.Deploy({});
  }

  // Members are built in the order declared: env needs the path of tmp, and installer needs config
  // and the four fakes. Moving installer above them would hand it objects that do not exist yet.
  testsupport::ScratchDir tmp;
  testsupport::MapEnvironment env{{{"TMPDIR", tmp.path()}}};
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  // Tests change this after the installer is built and expect the run to follow, as with
  // ClusterName "prod". With the preflight skipped, Deploy writes no namespace file and makes no
  // fit check, so the apply is the first call the runner records.
  Config config{.GatewayIP = "10.1.2.3:8443",
                .OrganizationalUnit = "ou-7",
                // The caller settles the name before any installer exists.
                .ClusterName = "kind-dev",
                .GatewayToken = "given-token",
                .APIKeyID = "",
                .APIKeySecret = "",
                // These tests are about the apply and the wait; preflight_test.cpp has the checks.
                .Preflight = Check::kSkip};
  KubernetesInstaller installer =
      NewKubernetesInstaller(config, Platform{env, runner, out, sleeper});

  Reply applyReply = Ok("");
  // Ready by default. The third number is the count of pods wanted and the last the count that are
  // ready: "2 2 3 3 2" is reported as 2/3 pods and "1 1 60 60 0" as 0/60.
  Reply daemonSetReply = Ok("1 1 1 1 1");
  // Four numbers when ready. A last number of 0, or a last number left out as in "1 1 1", counts
  // as not ready.
  Reply replicasReply = Ok("1 1 1 1");
  // Stays empty when the run ends before the apply, so tests assert that it has a value before
  // they use the path.
  std::optional<ApplySeen> applied;
  // From the call with this number on (counting from 1), the tool's writes fail.
  size_t failWritesAtCall = 0;
  // Stays empty when no "get" command ran, which is different from an empty list: that one means
  // the folder was already gone.
  std::optional<std::vector<std::string>> tmpAtFirstPoll;

 private:
  mode_t previousMask_;
};

// Covers the whole path of a good run: apply, both waits, the report and the data check, with the
// exact text and the exact list of calls.
TEST_F(DeployTest, SuccessfulRunPrintsEveryStepInOrder) {
  runner.On(kAgentPodLines, Ok(kOneNode));
  // The four numbers come back in the table as points sent/failed and records sent/failed: 310, 0,
  // 12, 0 is shown as 310/0 and 12/0.
  runner.On(MetricsRead(kClusterPod), Ok(MetricsPage(310, 0, 12, 0)));
  // Replies to the same command are used up in order. The first page has nothing sent or failed,
  // so the check cannot judge this pod yet; it sleeps once and reads again, and the second page
  // gives 1200/0 and 5400/0.
  runner.On(MetricsRead(kNodePod), Ok(MetricsPage(0, 0, 0, 0)));
  runner.On(MetricsRead(kNodePod), Ok(MetricsPage(1200, 0, 5400, 0)));
  // Each watch shows its workload ready in its first line, as kubectl prints the state at once.
  runner.OnWatch(kDaemonSetWatch, {{{std::chrono::milliseconds(0), "1 1 1 1 1"}}, std::nullopt});
  runner.OnWatch(kDeploymentWatch, {{{std::chrono::milliseconds(0), "1 1 1 1"}}, std::nullopt});
  // Writes a "<run ...>" mark into the output where kubectl's own output would appear, so a single
  // string comparison also proves the order of printed text and commands.
  runner.EchoInto(&out);

  auto result = Deploy();

  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(out.out, Summary("kind-dev") +
                         "Applying Kubernetes manifests...\n"
                         "<run kubectl apply --server-side --field-manager=zandrel-k8s-agent "
                         "--force-conflicts -f " +
                         applied->path +
                         ">\n"
                         "Manifests applied successfully\n"
                         "Waiting for DaemonSet to be ready...\n"
                         "\nDaemonSet ready: 1/1 pods\n"
                         "Waiting for cluster-agent Deployment to be ready...\n"
                         "\nCluster-agent Deployment ready: 1/1\n" +
                         testsupport::ExpectedStatusReport("<run " + kDaemonSetListing + ">\n",
                                                           "<run " + kDeploymentListing + ">\n",
                                                           "<run " + kPodListing + ">\n") +
                         "Checking that data reaches the gateway...\n"
                         ".\n" +
                         kTableHeader +
                         "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                         "    310/0               12/0                 -                        "
                         "0/1000\n"
                         "  zdr-k8s-agent-abcde                node-1\n"
                         "    1200/0              5400/0               0/0                      "
                         "0/1000\n"
                         "Data reaches the gateway: 2 of 2 agents read are sending\n");
  EXPECT_EQ(*result, AgentState::kRunning);
  EXPECT_EQ(out.err, "");
  // The cluster agent's metrics are read once and the node agent's twice, because only a pod
  // without a verdict is read again. The reads marked "&" and the watches marked "~" leave no mark
  // in the printed output above.
  EXPECT_EQ(
      runner.calls,
      (std::vector<std::string>{
          "> kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts -f " +
              applied->path,
          testsupport::AppliedRead(false), testsupport::AppliedRead(true), "~ " + kDaemonSetWatch,
          "~ " + kDeploymentWatch, "> " + kDaemonSetListing, "> " + kDeploymentListing,
          "> " + kPodListing, kAgentPodLines, "& " + MetricsRead(kClusterPod),
          "& " + MetricsRead(kNodePod), "& " + MetricsRead(kNodePod)}));
  // The token goes into the manifest and nowhere on screen.
  EXPECT_THAT(out.out, Not(HasSubstr("given-token")));
  // The one sleep lies between the two metrics reads of the node agent; the watches reported ready
  // at once, so the rollout wait added none.
  EXPECT_EQ(sleeper.count, 1);
}

// Both workloads are ready, so Deploy goes straight from the report to the data check and returns
// its result without a diagnosis. Failed sends with nothing sent turn a running agent into
// kNoData.
TEST_F(DeployTest, RefusedTokenEndsTheRunAsRunningWithoutDataAfterTheReport) {
  config.ClusterName = "prod";
  runner.On(kAgentPodLines, Ok(kOneNode));
  runner.On(MetricsRead(kClusterPod), Ok(MetricsPage(0, 0, 0, 8)));
  runner.On(MetricsRead(kNodePod), Ok(MetricsPage(0, 640, 0, 0)));
  // Both pods log this same line. The finding quotes it with tabs escaped and cut at both ends:
  // the first character is dropped, and the "2 more bytes" are the closing quote and brace, with
  // the newline not counted.
  const std::string refused =
      "2026-12-20T10:00:15.301Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. "
      "Dropping data.\t{\"kind\": \"exporter\", \"name\": \"otlphttp\", \"error\": \"Permanent "
      "error: responded with HTTP Status Code 401\"}\n";
  runner.On(LogRead(kClusterPod, "zdr-k8s-cluster-agent"), Ok(refused));
  runner.On(LogRead(kNodePod, "zdr-k8s-agent"), Ok(refused));

  auto result = Deploy();

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, AgentState::kNoData);
  // The refusal's line, wrapped at a word below its pod's finding.
  const std::string shown =
      "\"...\n"
      "    026-12-20T10:00:15.301Z\\terror\\texporterhelper/queue_sender.go:92\\tExporting\n"
      "    failed. Dropping data.\\t{\"kind\": \"exporter\", \"name\": \"otlphttp\", \"error\":\n"
      "    \"Permanent error: responded with HTTP Status Code 401 ... (2 more bytes)\":\n"
      "    the gateway refuses the token (HTTP 401): re-run with a valid --token, which\n"
      "    rotates it\n";
  EXPECT_THAT(out.out,
              EndsWith("    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n"
                       "Checking that data reaches the gateway...\n\n" +
                       kTableHeader +
                       "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
                       "    0/0                 0/8                  -                        "
                       "0/1000\n"
                       "  zdr-k8s-agent-abcde                node-1\n"
                       "    0/640               0/0                  0/0                      "
                       "0/1000\n"
                       "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent: " +
                       shown + "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent: " + shown +
                       "  - pod zdr-k8s-agent-abcde: pod logs not sent: " + shown));
  // The failure counts settle the matter on the first read, so the check does not wait for the
  // numbers to move.
  EXPECT_EQ(sleeper.count, 0);
}

TEST_F(DeployTest, SkippedDataCheckReadsNoMetrics) {
  config.ClusterName = "prod";
  runner.On(kDaemonSetQuery, daemonSetReply);
  runner.On(kDeploymentQuery, replicasReply);

  // Takes the branch of Deploy that returns a default Outcome, which has to compare equal to
  // kRunning, right after the report.
  config.DataCheck = Check::kSkip;

  auto result = installer.Deploy({});

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, AgentState::kRunning);
  EXPECT_THAT(out.out,
              EndsWith("    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n"));
  // The pod listing is the report's last command, so any read of pods or metrics for the data
  // check would show up after it.
  EXPECT_EQ(runner.calls.back(), "> " + kPodListing);
}

TEST_F(DeployTest, ManifestLivesInAPrivateFolderOnlyWhileApplyRuns) {
  config.ClusterName = "prod";

  ASSERT_TRUE(Deploy().has_value());

  ASSERT_TRUE(applied.has_value());
  ASSERT_EQ(applied->tmpEntries.size(), 1u);
  const std::string& folder = applied->tmpEntries[0];
  EXPECT_THAT(folder, ::testing::MatchesRegex("k8s-deploy-[0-9]+"));
  // The prefix "k8s-deploy-" is 11 characters long, so the rest is the random number, which must
  // fit in 32 bits.
  EXPECT_LE(std::stoull(folder.substr(11)), UINT32_MAX);
  EXPECT_EQ(applied->path, tmp.path() + "/" + folder + "/k8s-agent.yaml");
  // The manifest holds the gateway token, so other users may neither enter the folder nor read the
  // file. Under the fixture's umask of 022, ordinary creation modes would leave 0755 and 0644,
  // which these checks would catch.
  EXPECT_EQ(applied->dirMode, 0700);
  EXPECT_EQ(applied->fileMode, 0600);
  // Removed as soon as apply returned, before the first poll.
  ASSERT_TRUE(tmpAtFirstPoll.has_value());
  EXPECT_THAT(*tmpAtFirstPoll, IsEmpty());
  EXPECT_THAT(tmp.List(), IsEmpty());
}

// The folder is removed before Deploy looks at the result of the apply, so the token does not stay
// on disk after a failure either.
TEST_F(DeployTest, ApplyFailureEndsTheRunAndRemovesTheManifest) {
  config.ClusterName = "prod";
  applyReply = kExitOne;

  auto result = Deploy();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "failed to apply manifests: exit status 1\n"
            "  The agent may be partly installed; remove it with: zandrel-k8s-agent --uninstall");
  EXPECT_THAT(out.out, EndsWith("Applying Kubernetes manifests...\n"));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->fileMode, 0600);
  // No poll, no report, and over an installed agent nothing removed.
  EXPECT_EQ(runner.calls.size(), 1u);
  EXPECT_THAT(tmp.List(), IsEmpty());
}

// One point at which writing starts to fail, and how far the run may still get from there.
struct WriteFailureCase {
  std::string name;
  size_t failAt;  // 0: failing from the start
  bool ready;
  // How many commands the runner has recorded in total when the run ends.
  size_t calls;
  // Start of the last recorded command. A prefix is enough, and needed for the apply, whose path
  // is random; it is not looked at when calls is 0.
  std::string lastCall;
};

class DeployWriteFailureTest : public DeployTest,
                               public ::testing::WithParamInterface<WriteFailureCase> {};

// Deploy asks AllWritten() between its steps, so a failed write ends the run with that error even
// when the command under way succeeded. The step already begun may still finish its own commands.
TEST_P(DeployWriteFailureTest, StopsTheRunAtItsNextStep) {
  const WriteFailureCase& c = GetParam();
  // Set directly, because the fixture's counter starts at 1 and would be too late for the summary,
  // the first text printed.
  if (c.failAt == 0) out.writeFailure = "failed to write to standard output: broken pipe";
  failWritesAtCall = c.failAt;
  daemonSetReply = Ok(c.ready ? "1 1 1 1 1" : "1 1 2 1 1");
  replicasReply = Ok(c.ready ? "1 1 1 1" : "1 1 1 0");

  auto result = Deploy();

  // A run that wrongly succeeds yields an empty string here, so the comparison fails instead of
  // reading an error that does not exist.
  EXPECT_EQ(result.has_value() ? "" : result.error().message,
            "failed to write to standard output: broken pipe");
  ASSERT_EQ(runner.calls.size(), c.calls);
  if (c.calls > 0) {
    EXPECT_THAT(runner.calls.back(), StartsWith(c.lastCall));
  }
  EXPECT_THAT(tmp.List(), IsEmpty());
}

// The call numbers follow from the order of the run. Call 1 is the apply, 2 and 3 read what it
// made, 4 is the DaemonSet watch and 5 the first poll. In the last case each workload takes 1
// watch, 24 polls and 23 pod reads, so 3 + 2 × 48 = 99 calls come before the report. Writes fail
// from its first listing, call 100, and the report still finishes its three listings, ending at
// 102.
INSTANTIATE_TEST_SUITE_P(
    Deploy, DeployWriteFailureTest,
    ::testing::Values(WriteFailureCase{"FromTheStart", 0, true, 0, ""},
                      WriteFailureCase{"DuringApply", 1, true, 1,
                                       "> kubectl apply --server-side "
                                       "--field-manager=zandrel-k8s-agent --force-conflicts -f "},
                      WriteFailureCase{"DuringTheFirstPoll", 5, false, 5, kDaemonSetQuery},
                      // Apply, what it made of each workload, for each workload a watch that
                      // fails at once, 24 polls and a (failing) pod read every 5 s from 5 s, then
                      // the listings; no diagnosis.
                      WriteFailureCase{"DuringTheReport", 100, false, 102, "> " + kPodListing}),
    [](const auto& info) { return info.param.name; });

// The summary is printed before the folder is created, so it is the whole output; without a folder
// there is no manifest to apply and kubectl is not called.
TEST_F(DeployTest, TempFolderFailureEndsTheRunBeforeAnythingRuns) {
  config.ClusterName = "prod";
  env.Set("TMPDIR", tmp.path() + "/missing");

  auto result = Deploy();

  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, StartsWith("failed to create temp dir: "));
  EXPECT_EQ(out.out, Summary("prod"));
  EXPECT_THAT(runner.calls, IsEmpty());
}

// A wait that runs out without a definite failure is not a success either; the pods that are
// ready have their data checked all the same, taken from the diagnosis's reading of them.
TEST_F(DeployTest, RolloutTimeOutWithoutAFailureIsAWarningNotAFailure) {
  config.ClusterName = "prod";
  // Leaves out the fourth number, so the Deployment stays not ready for the whole wait while the
  // DaemonSet is ready at its first poll.
  replicasReply = Ok("1 1 1");
  // Empty lists rather than failed reads: a failed read of the events would add a finding of its
  // own and hide the "no failing pod found" text.
  for (const std::string& key : {kWarningEvents, kNodesRead}) runner.On(key, Ok(""));
  // The node agent is ready and the cluster agent is not. Just the ready pod gets its metrics
  // read, hence a table with one row and "1 of 1 agents".
  runner.On(kPodsRead,
            Ok(kNodePod + "\tnode-1\tzdr-k8s-agent\t\t\"True\"\t\"Running\"\t\n" + kClusterPod +
               "\tnode-1\tzdr-k8s-cluster-agent\t\t\"False\"\t\"Running\"\t\n"));
  runner.On(MetricsRead(kNodePod), Ok(testsupport::NodeMetricsPage(1200, 0, 5400, 0, 1200, 0)));

  auto result = Deploy();

  ASSERT_TRUE(result.has_value());
  // Good data does not lift the result to kRunning: at this point Deploy takes just kNoData from
  // the check and otherwise returns kNotReady.
  EXPECT_EQ(*result, AgentState::kNotReady);
  EXPECT_THAT(out.out, HasSubstr("Waiting for cluster-agent Deployment to be ready...\n" +
                                 std::string(24, '.') +
                                 "\n"
                                 "Warning: cluster-agent Deployment not ready after 120s\n"
                                 "\n" +
                                 std::string(50, '=') + "\nDeployment Status\n"));
  EXPECT_THAT(out.out,
              EndsWith("    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n" +
                       testsupport::ExpectedDiagnosis(
                           "  - no failing pod found: the agent may still be starting; "
                           "check again with\n    --status\n") +
                       "Checking that data reaches the gateway...\n\n" +
                       "  POD                  NODE\n"
                       "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  "
                       "QUEUE\n"
                       "  zdr-k8s-agent-abcde  node-1\n"
                       "    1200/0              5400/0               1200/0                   "
                       "0/1000\n"
                       "Data reaches the gateway: 1 of 1 agents read are sending\n"));
  // 24 sleeps of 5 s make up the 120 s limit, all of them for the Deployment; the data check adds
  // none.
  EXPECT_EQ(sleeper.count, 24);
  // The data check is handed the reading the diagnosis used, so it does not list the pods again.
  EXPECT_THAT(runner.calls, Not(Contains(kAgentPodLines)));
  EXPECT_THAT(tmp.List(), IsEmpty());
}

// Either phase ending without readiness brings the diagnosis; a failure it names makes the run
// end as not running, after the report.
TEST_F(DeployTest, DefiniteFailureAfterTheReportEndsTheRunAsNotRunning) {
  config.ClusterName = "prod";
  daemonSetReply = Ok("2 2 3 3 2");
  const std::string data = ZKA_TESTDATA;
  // The wait reads the pods every 5 s from 5 s of its 120 s, and each of those reads fails; the
  // diagnosis's read that follows finds the crash loop.
  for (int read = 0; read < 23; ++read) runner.On(testsupport::kPodsRead, {"", "exit status 1"});
  // The pod list queues up behind the 23 failed replies, so the first read after the wait is the
  // one that gets it. Events and nodes are empty lists and add no findings.
  testsupport::ScriptLists(runner, testsupport::ReadFile(data + "/pods_crashloop.json"),
                           testsupport::ReadFile(data + "/list_empty.json"),
                           testsupport::ReadFile(data + "/list_empty.json"));
  runner.On(
      "kubectl logs -n zandrel-collector-agent -c zdr-k8s-agent --tail=50 --previous -- "
      "zdr-k8s-agent-7xk2p",
      Ok(testsupport::ReadFile(data + "/log_unmatched.txt")));

  auto result = Deploy();

  ASSERT_TRUE(result.has_value());
  // The wait saw no definite failure itself, so this result comes from the diagnosis. Deploy
  // returns it at once, without a data check.
  EXPECT_EQ(*result, AgentState::kNotRunning);
  // The wait's own reads of the pods failed, so it waited in full.
  EXPECT_THAT(out.out, HasSubstr(std::string(24, '.') +
                                 "\nDaemonSet not ready after 120s: 2/3 pods\n"
                                 "Waiting for cluster-agent Deployment to be ready...\n"
                                 "\nCluster-agent Deployment ready: 1/1\n"
                                 "Warning: DaemonSet not fully ready after 120s\n"
                                 "\n" +
                                 std::string(50, '=') + "\nDeployment Status\n"));
  EXPECT_THAT(out.out,
              EndsWith("    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n" +
                       testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding)));
}

// At scale every read of the pods is large: the reading that found the crash loop is the one
// the report and the diagnosis use, so the run reads the pods once per judgement.
TEST_F(DeployTest, TheReadingThatFoundTheFailureIsHandedOn) {
  config.ClusterName = "prod";
  // None of 60 pods ready, enough for the report to sum the pods up and name the failing one.
  daemonSetReply = Ok("1 1 60 60 0");
  const std::string data = ZKA_TESTDATA;
  testsupport::ScriptLists(runner, testsupport::ReadFile(data + "/pods_crashloop.json"),
                           testsupport::ReadFile(data + "/list_empty.json"),
                           testsupport::ReadFile(data + "/list_empty.json"));
  runner.On(
      "kubectl logs -n zandrel-collector-agent -c zdr-k8s-agent --tail=50 --previous -- "
      "zdr-k8s-agent-7xk2p",
      Ok(testsupport::ReadFile(data + "/log_unmatched.txt")));

  auto result = Deploy();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, AgentState::kNotRunning);
  // The crash loop is already in the reading at 5 s, yet the wait ends at 10 s, after a second
  // reading shows it too. That is far below the 120 s limit, so no "not fully ready" warning
  // applies.
  EXPECT_THAT(out.out, HasSubstr("DaemonSet not ready: 0/60 pods after 10s: a definite failure "
                                 "was found\n"));
  // The "1 of 2" is counted from the pods in the reading, while the 60 above comes from the
  // DaemonSet's own numbers.
  EXPECT_THAT(out.out, HasSubstr("All pods:\n  zdr-k8s-agent-7xk2p on worker-1: CrashLoopBackOff\n"
                                 "1 of 2 agent pods ready; all of them: kubectl get pods -n "
                                 "zandrel-collector-agent -o wide\n"));
  EXPECT_THAT(out.out, EndsWith(testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding)));
  // Two judgements, at 5 s and 10 s, nothing read again for the report and the diagnosis; the
  // pods showed the failure, so the events are read once, for the diagnosis.
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kPodsRead), 2);
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), testsupport::kWarningEvents), 1);
  // The wait does not read the nodes; the one read belongs to the diagnosis, which needs them to
  // tell whether some node gets no agent.
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kNodesRead), 1);
}

}  // namespace
}  // namespace installer
