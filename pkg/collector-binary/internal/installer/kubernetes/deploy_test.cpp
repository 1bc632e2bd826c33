#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/expected_report.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::kContextQuery;
using testsupport::kDaemonSetListing;
using testsupport::kDaemonSetQuery;
using testsupport::kDeploymentListing;
using testsupport::kDeploymentQuery;
using testsupport::kNodesJson;
using testsupport::kPodListing;
using testsupport::kPodsJson;
using testsupport::kWarningEvents;

using testsupport::kExitOne;
using testsupport::Ok;

std::string Summary(const std::string& clusterName) {
  return "Deploying OTel Collector DaemonSet...\n"
         "  Gateway IP: 10.1.2.3:8443\n"
         "  Organizational Unit: ou-7\n"
         "  Cluster Name: " +
         clusterName +
         "\n"
         "\n";
}

int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// What the temporary folder looked like while kubectl apply ran.
struct ApplySeen {
  std::string path;
  std::vector<std::string> tmpEntries;
  int dirMode = -1;
  int fileMode = -1;
};

class DeployTest : public ::testing::Test {
 protected:
  DeployTest() {
    // Fixed, so the modes the files get are known.
    previousMask_ = ::umask(022);
    runner.On(kDaemonSetListing, Ok(""));
    runner.On(kDeploymentListing, Ok(""));
    runner.On(kPodListing, Ok(""));
    // The manifest path is random, so apply is answered here rather than by the script.
    runner.Intercept(
        [this](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
          if (args.size() == 3 && args[0] == "apply" && args[1] == "-f") {
            std::string dir = args[2].substr(0, args[2].rfind('/'));
            applied = ApplySeen{args[2], tmp.List(), ModeOf(dir), ModeOf(args[2])};
            return applyReply;
          }
          if (!args.empty() && args[0] == "get" && !tmpAtFirstPoll) tmpAtFirstPoll = tmp.List();
          return std::nullopt;
        });
  }
  ~DeployTest() override { ::umask(previousMask_); }

  Result<AgentState> Deploy() {
    runner.On(kDaemonSetQuery, daemonSetReply);
    runner.On(kDeploymentQuery, replicasReply);
    return installer.Deploy();
  }

  testsupport::ScratchDir tmp;
  testsupport::MapEnvironment env{{{"TMPDIR", tmp.path()}}};
  FakeRunner runner;
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  std::vector<std::array<std::string, 3>> fetches;
  Result<std::string> fetchReply = "exchanged-token";
  Config config{.GatewayIP = "10.1.2.3:8443",
                .OrganizationalUnit = "ou-7",
                .ClusterName = "",
                .GatewayToken = "given-token",
                .APIKeyID = "",
                .APIKeySecret = ""};
  KubernetesInstaller installer = NewKubernetesInstaller(
      config, Platform{env, runner, out, sleeper,
                       [this](const std::string& gateway, const std::string& id,
                              const std::string& secret) {
                         fetches.push_back({gateway, id, secret});
                         return fetchReply;
                       }});

  Reply applyReply = Ok("");
  Reply daemonSetReply = Ok("1 1 1 1 1");
  Reply replicasReply = Ok("1 1 1 1");
  std::optional<ApplySeen> applied;
  std::optional<std::vector<std::string>> tmpAtFirstPoll;

 private:
  mode_t previousMask_;
};

TEST_F(DeployTest, SuccessfulRunPrintsEveryStepInOrder) {
  config.GatewayToken = "";
  config.APIKeyID = "id-1";
  config.APIKeySecret = "s3cret";
  runner.On(kContextQuery, Ok("kind-dev\n"));
  runner.EchoInto(&out);

  auto result = Deploy();

  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(out.out, "Detected cluster name: kind-dev\n" + Summary("kind-dev") +
                         "Exchanging API key for gateway token...\n"
                         "Gateway token obtained successfully\n"
                         "Applying Kubernetes manifests...\n"
                         "<run kubectl apply -f " +
                         applied->path +
                         ">\n"
                         "Manifests applied successfully\n"
                         "Waiting for DaemonSet to be ready...\n"
                         "\nDaemonSet ready: 1/1 pods\n"
                         "Waiting for cluster-agent Deployment to be ready...\n"
                         "\nCluster-agent Deployment ready: 1/1\n" +
                         testsupport::ExpectedStatusReport("<run " + kDaemonSetListing + ">\n",
                                                           "<run " + kDeploymentListing + ">\n",
                                                           "<run " + kPodListing + ">\n"));
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(runner.calls,
            (std::vector<std::string>{kContextQuery, "> kubectl apply -f " + applied->path,
                                      kDaemonSetQuery, kDeploymentQuery, "> " + kDaemonSetListing,
                                      "> " + kDeploymentListing, "> " + kPodListing}));
  EXPECT_EQ(fetches,
            (std::vector<std::array<std::string, 3>>{{"10.1.2.3:8443", "id-1", "s3cret"}}));
  // The token lands in the caller's settings and nowhere on screen.
  EXPECT_EQ(config.GatewayToken, "exchanged-token");
  EXPECT_THAT(out.out, Not(HasSubstr("exchanged-token")));
  EXPECT_THAT(out.out, Not(HasSubstr("s3cret")));
  EXPECT_EQ(sleeper.count, 0);
}

TEST_F(DeployTest, ManifestLivesInAPrivateFolderOnlyWhileApplyRuns) {
  config.ClusterName = "prod";

  ASSERT_TRUE(Deploy().has_value());

  ASSERT_TRUE(applied.has_value());
  ASSERT_EQ(applied->tmpEntries.size(), 1u);
  const std::string& folder = applied->tmpEntries[0];
  EXPECT_THAT(folder, ::testing::MatchesRegex("k8s-deploy-[0-9]+"));
  EXPECT_LE(std::stoull(folder.substr(11)), UINT32_MAX);
  EXPECT_EQ(applied->path, tmp.path() + "/" + folder + "/k8s-agent.yaml");
  EXPECT_EQ(applied->dirMode, 0700);
  EXPECT_EQ(applied->fileMode, 0600);
  // Removed as soon as apply returned, before the first poll.
  ASSERT_TRUE(tmpAtFirstPoll.has_value());
  EXPECT_THAT(*tmpAtFirstPoll, IsEmpty());
  EXPECT_THAT(tmp.List(), IsEmpty());
}

struct ClusterNameCase {
  const char* name;
  const char* given;
  std::optional<Reply> context;  // nullopt: kubectl must not be asked
  std::string detectionLine;
  std::string effective;
};

class DeployClusterNameTest : public DeployTest,
                              public ::testing::WithParamInterface<ClusterNameCase> {};

TEST_P(DeployClusterNameTest, SettlesTheNameBeforeTheSummary) {
  const ClusterNameCase& c = GetParam();
  config.ClusterName = c.given;
  if (c.context) runner.On(kContextQuery, *c.context);

  ASSERT_TRUE(Deploy().has_value());

  EXPECT_THAT(out.out, StartsWith(c.detectionLine + Summary(c.effective) +
                                  "Applying Kubernetes manifests...\n"));
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kContextQuery), c.context ? 1 : 0);
  EXPECT_EQ(config.ClusterName, c.given);
}

std::string DefaultLine(const std::string& reason) {
  return "Could not detect cluster name (" + reason + "), using: default-cluster\n";
}
const std::string kEmpty = DefaultLine("the current context is empty");
const std::string kNotUtf8 = DefaultLine("the current context name is not UTF-8");

INSTANTIATE_TEST_SUITE_P(
    Deploy, DeployClusterNameTest,
    ::testing::Values(
        ClusterNameCase{"Given", "prod-east", std::nullopt, "", "prod-east"},
        ClusterNameCase{"Detected", "", Ok("  kind-dev \n"), "Detected cluster name: kind-dev\n",
                        "kind-dev"},
        ClusterNameCase{"NoContext", "", kExitOne, DefaultLine("exit status 1"), "default-cluster"},
        ClusterNameCase{"KubectlMissing", "",
                        Reply{"", "exec: \"kubectl\": executable file not found in $PATH"},
                        DefaultLine("exec: \"kubectl\": executable file not found in $PATH"),
                        "default-cluster"},
        ClusterNameCase{"LookUpTimedOut", "", Reply{"", "kubectl timed out after 1m0s"},
                        DefaultLine("kubectl timed out after 1m0s"), "default-cluster"},
        // An empty name would be refused by the collectors: treated like no context at all.
        ClusterNameCase{"EmptyContext", "", Ok(""), kEmpty, "default-cluster"},
        ClusterNameCase{"BlankContext", "", Ok(" \n"), kEmpty, "default-cluster"},
        // Such a name cannot be rendered: treated like no context either, not a failed run.
        ClusterNameCase{"ContextNotUtf8", "", Ok("kind-\xff\n"), kNotUtf8, "default-cluster"},
        ClusterNameCase{"ContextWithTruncatedCharacter", "", Ok("kind-\xc3"), kNotUtf8,
                        "default-cluster"},
        ClusterNameCase{"ContextWithOverlongSlash", "",
                        Ok("kind\xc0\xaf"
                           "dev"),
                        kNotUtf8, "default-cluster"},
        ClusterNameCase{"ContextInUtf8", "", Ok("kind-\xc3\xa9t\xc3\xa9\n"),
                        "Detected cluster name: kind-\xc3\xa9t\xc3\xa9\n",
                        "kind-\xc3\xa9t\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeployTest, NoTokenFailsBeforeAnythingIsWrittenOrApplied) {
  config.ClusterName = "prod";
  config.GatewayToken = "";

  auto result = Deploy();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "no gateway token: give --token, set ZANDREL_GATEWAY_TOKEN, or give --api-key-id");
  EXPECT_EQ(out.out, Summary("prod"));
  EXPECT_THAT(runner.calls, IsEmpty());
  EXPECT_THAT(fetches, IsEmpty());
  EXPECT_THAT(tmp.List(), IsEmpty());
}

TEST_F(DeployTest, ExchangeFailureIsReturnedAsItIsAndNothingApplied) {
  config.ClusterName = "prod";
  config.GatewayToken = "";
  config.APIKeyID = "id-1";
  fetchReply = Fail("token exchange returned 403: denied\n");

  auto result = Deploy();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "failed to exchange API key for token: token exchange returned 403: denied\n");
  EXPECT_EQ(out.out, Summary("prod") + "Exchanging API key for gateway token...\n");
  EXPECT_THAT(runner.calls, IsEmpty());
  EXPECT_THAT(tmp.List(), IsEmpty());
}

TEST_F(DeployTest, ApplyFailureEndsTheRunAndRemovesTheManifest) {
  config.ClusterName = "prod";
  applyReply = kExitOne;

  auto result = Deploy();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "failed to apply manifests: exit status 1");
  EXPECT_THAT(out.out, EndsWith("Applying Kubernetes manifests...\n"));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->fileMode, 0600);
  EXPECT_EQ(runner.calls.size(), 1u);  // no poll, no report
  EXPECT_THAT(tmp.List(), IsEmpty());
}

TEST_F(DeployTest, TempFolderFailureEndsTheRunBeforeTheToken) {
  config.ClusterName = "prod";
  config.GatewayToken = "";
  config.APIKeyID = "id-1";
  env.Set("TMPDIR", tmp.path() + "/missing");

  auto result = Deploy();

  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, StartsWith("failed to create temp dir: "));
  EXPECT_EQ(out.out, Summary("prod"));
  EXPECT_THAT(fetches, IsEmpty());
  EXPECT_THAT(runner.calls, IsEmpty());
}

TEST_F(DeployTest, RolloutTimeOutWithoutAFailureIsAWarningNotAFailure) {
  config.ClusterName = "prod";
  replicasReply = Ok("1 1 1");
  const std::string empty = testsupport::ReadFile(std::string(ZKA_TESTDATA) + "/list_empty.json");
  for (const std::string& key : {kPodsJson, kWarningEvents, kNodesJson}) runner.On(key, Ok(empty));

  auto result = Deploy();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, AgentState::kRunning);
  EXPECT_THAT(out.out, HasSubstr("Waiting for cluster-agent Deployment to be ready...\n" +
                                 std::string(24, '.') +
                                 "\n"
                                 "Warning: DaemonSet not fully ready: not fully ready after 120s\n"
                                 "\n" +
                                 std::string(50, '=') + "\nDeployment Status\n"));
  EXPECT_THAT(out.out,
              EndsWith("    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n" +
                       testsupport::ExpectedDiagnosis(
                           "  - no failing pod found: the agent may still be starting; "
                           "check again with --status\n")));
  EXPECT_EQ(sleeper.count, 24);
  EXPECT_THAT(tmp.List(), IsEmpty());
}

// Either phase ending without readiness brings the diagnosis; a failure it names makes the run
// end as not running, after the report.
TEST_F(DeployTest, DefiniteFailureAfterTheReportEndsTheRunAsNotRunning) {
  config.ClusterName = "prod";
  daemonSetReply = Ok("2 2 3 3 2");
  const std::string data = ZKA_TESTDATA;
  runner.On(kPodsJson, Ok(testsupport::ReadFile(data + "/pods_crashloop.json")));
  runner.On(kWarningEvents, Ok(testsupport::ReadFile(data + "/list_empty.json")));
  runner.On(kNodesJson, Ok(testsupport::ReadFile(data + "/list_empty.json")));
  runner.On(
      "kubectl logs -n zandrel-collector-agent -c zdr-k8s-agent --tail=50 --previous -- "
      "zdr-k8s-agent-7xk2p",
      Ok(testsupport::ReadFile(data + "/log_unmatched.txt")));

  auto result = Deploy();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, AgentState::kNotRunning);
  EXPECT_THAT(out.out, HasSubstr(std::string(24, '.') +
                                 "Waiting for cluster-agent Deployment to be ready...\n"
                                 "\nCluster-agent Deployment ready: 1/1\n"
                                 "\n" +
                                 std::string(50, '=') + "\nDeployment Status\n"));
  EXPECT_THAT(out.out,
              EndsWith("    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n" +
                       testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding)));
}

}  // namespace
}  // namespace installer
