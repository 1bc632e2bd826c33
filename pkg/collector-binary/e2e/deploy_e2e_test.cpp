#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "testsupport/expected_report.hpp"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Parentheses matter here: they ask for fifty equals signs, while braces would build a
// two-character string from the character with code 50 and '='.
const std::string kSeparator(50, '=');

// These constants are built at start-up in the order they stand, each from the ones above it.
// Moving one above a string it uses would read that string before it is constructed.
const std::string kBannerAlone = "[INFO] Zandrel K8s Agent v1.0.0\n" + kSeparator + "\n\n";
// Adds the line naming the cluster the fake kubectl reports. Tests in which that line differs
// start from kBannerAlone and supply their own.
const std::string kBanner = kBannerAlone + kFakeCluster;

// The gateway and unit are fixed to the values in kBaseArgs, so this fits only runs that start
// from those arguments. The default heading is that of a real deploy; a dry run announces itself
// differently and passes its own.
std::string Summary(const std::string& cluster,
                    const std::string& heading = "Deploying OTel Collector DaemonSet...\n") {
  return heading +
         "  Gateway IP: gw.example:8443\n"
         "  Organizational Unit: u1\n"
         "  Cluster Name: " +
         cluster +
         "\n"
         "\n";
}

// What kubectl's server-side apply prints for the nine objects of the manifest, changed or not.
std::string AppliedLines() {
  std::string lines = "namespace/zandrel-collector-agent serverside-applied\n";
  for (const char* object :
       {"serviceaccount/zdr-k8s-agent", "clusterrole.rbac.authorization.k8s.io/zdr-k8s-agent",
        "clusterrolebinding.rbac.authorization.k8s.io/zdr-k8s-agent", "secret/zdr-k8s-agent-token",
        "configmap/zdr-k8s-agent-config", "daemonset.apps/zdr-k8s-agent",
        "configmap/zdr-k8s-cluster-agent-config", "deployment.apps/zdr-k8s-cluster-agent"})
    lines += std::string(object) + " serverside-applied\n";
  return lines;
}

// A re-install of an unchanged agent, as the fake kubectl answers by default.
const std::string kApplyToEnd =
    "Checking the cluster before applying...\n"
    "Applying Kubernetes manifests...\n" +
    AppliedLines() +
    "Manifests applied successfully\n"
    "Waiting for DaemonSet to be ready...\n"
    "\n"
    "DaemonSet ready: 2/2 pods\n"
    "Waiting for cluster-agent Deployment to be ready...\n"
    "\n"
    "Cluster-agent Deployment ready: 1/1\n" +
    testsupport::ExpectedStatusReport(kFakeListings[0], kFakeListings[1], kFakeListings[2]) +
    "Checking that data reaches the gateway...\n"
    "\n" +
    kFakeDataFlow + "[INFO] K8s cluster agent deployed successfully!\n";

// Mixes the accepted spellings on purpose of coverage: two dashes with a separate value, and one
// dash with "=". Tests copy this list before adding options, since it is shared and const.
const std::vector<std::string> kBaseArgs = {"--gateway", "gw.example:8443", "-ou=u1", "--token",
                                            "secret-token-value"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Drops the recorded kubeconfig from each call, so that one matcher can describe the whole
// sequence of command lines.
std::vector<std::vector<std::string>> ArgsOf(const std::vector<KubectlCall>& calls) {
  std::vector<std::vector<std::string>> args;
  for (const auto& call : calls) args.push_back(call.args);
  return args;
}

TEST_F(E2ETest, WholeRunPrintsEveryStepInOrder) {
  std::string kubeconfig = scratch.Write("home/.kube/config", "apiVersion: v1\n");
  auto result = Run(kBaseArgs);

  EXPECT_EQ(result.out, kBanner + "Detected cluster name: test-cluster\n" +
                            Summary("test-cluster") + kApplyToEnd);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);

  const std::string ns = "zandrel-collector-agent";
  auto calls = Calls();
  // One watch per workload follows its readiness, a healthy run diagnoses nothing, and each
  // agent is read once for its sends. The pre-flight of a re-install adds three runs before the
  // apply. First the kubeconfig's context and server, then the server asked whether it answers,
  // in the read of the namespace the pre-flight then uses.
  ASSERT_EQ(calls.size(), 17u);
  EXPECT_THAT(
      calls[0].args,
      ElementsAre("config", "view", "--minify", "-o",
                  "jsonpath={\"\\x1e\"}{.current-context}{\"\\t\"}{.clusters[0].cluster.server}"));
  EXPECT_THAT(
      calls[1].args,
      ElementsAre(
          "get", "namespace", ns, "--ignore-not-found", "-o",
          "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}{\"\\t\"}{.metadata.annotations}"));
  // The settings the installed agent keeps, read before anything is rendered.
  EXPECT_THAT(calls[2].args, ElementsAreArray(installer::InstalledAgentArgs()));
  EXPECT_THAT(calls[3].args,
              ElementsAre("apply", "--server-side", "--field-manager=zandrel-k8s-agent",
                          "--force-conflicts", "--dry-run=server", "-f",
                          testing::EndsWith("/k8s-agent.yaml")));
  EXPECT_THAT(calls[4].args, ElementsAre("api-versions"));
  EXPECT_THAT(calls[5].args, ElementsAre("get", "nodes", "-l",
                                         "eks.amazonaws.com/compute-type=fargate", "-o", "name"));
  EXPECT_THAT(calls[6].args,
              ElementsAre("apply", "--server-side", "--field-manager=zandrel-k8s-agent",
                          "--force-conflicts", "-f", testing::StartsWith(tmp + "/k8s-deploy-")));
  EXPECT_THAT(calls[6].args.back(), testing::EndsWith("/k8s-agent.yaml"));
  // What the apply made of each workload, read once before they are followed.
  EXPECT_THAT(calls[7].args,
              ElementsAre("get", "daemonset", "zdr-k8s-agent", "-n", ns, "-o",
                          "jsonpath={.metadata.generation} {.metadata.managedFields}"));
  EXPECT_THAT(calls[8].args,
              ElementsAre("get", "deployment", "zdr-k8s-cluster-agent", "-n", ns, "-o",
                          "jsonpath={.metadata.generation} {.metadata.managedFields}"));
  EXPECT_THAT(calls[9].args,
              ElementsAre("get", "daemonset", "zdr-k8s-agent", "-n", ns, "--watch", "-o",
                          "jsonpath={.metadata.generation} "
                          "{.status.observedGeneration} "
                          "{.status.desiredNumberScheduled} "
                          "{.status.updatedNumberScheduled} {.status.numberReady}{\"\\n\"}"));
  EXPECT_THAT(calls[10].args,
              ElementsAre("get", "deployment", "zdr-k8s-cluster-agent", "-n", ns, "--watch", "-o",
                          "jsonpath={.metadata.generation} "
                          "{.status.observedGeneration} {.status.updatedReplicas} "
                          "{.status.readyReplicas}{\"\\n\"}"));
  EXPECT_THAT(calls[11].args, ElementsAre("get", "daemonset", "zdr-k8s-agent", "-n", ns));
  EXPECT_THAT(calls[12].args, ElementsAre("get", "deployment", "zdr-k8s-cluster-agent", "-n", ns));
  EXPECT_THAT(calls[13].args,
              ElementsAre("get", "pods", "-n", ns, "-l",
                          "app in (zdr-k8s-agent,zdr-k8s-cluster-agent)", "-o", "wide"));
  EXPECT_THAT(
      calls[14].args,
      ElementsAre("get", "pods", "-n", ns, "-l", "app in (zdr-k8s-agent,zdr-k8s-cluster-agent)",
                  "-o", testing::StartsWith("jsonpath={range .items[*]}{.metadata.name}")));
  // The data check gives each read the time it has left.
  EXPECT_THAT(calls[15].args, ElementsAre(testing::StartsWith("--request-timeout="), "get", "--raw",
                                          "/api/v1/namespaces/zandrel-collector-agent/pods/"
                                          "zdr-k8s-cluster-agent-5c7d9-x2k4p:8888/proxy/metrics"));
  EXPECT_THAT(calls[16].args, ElementsAre(testing::StartsWith("--request-timeout="), "get", "--raw",
                                          "/api/v1/namespaces/zandrel-collector-agent/pods/"
                                          "zdr-k8s-agent-abcde:8888/proxy/metrics"));
  for (const auto& call : calls) EXPECT_EQ(call.kubeconfig, kubeconfig);

  // The manifest was private while kubectl read it, and nothing is left behind.
  EXPECT_EQ(testsupport::ReadFile(kubectlDir + "/applied-dir-mode"), "drwx------\n");
  EXPECT_THAT(Applied(), HasSubstr("secret-token-value"));
  EXPECT_THAT(Applied(), HasSubstr("gw.example:8443"));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// On a first install the pre-flight makes the namespace, so the apply finds it there.
TEST_F(E2ETest, FirstInstallMakesTheNamespaceBeforeTheApply) {
  auto result = Run(kBaseArgs, {{"FAKE_FIRST_INSTALL", "1"}});
  EXPECT_THAT(result.out, HasSubstr("Checking the cluster before applying...\n"
                                    "Applying Kubernetes manifests...\n" +
                                    AppliedLines() + "Manifests applied successfully\n"));
  EXPECT_EQ(result.exitCode, 0);
  // One read of the namespace finds none, so there is no installed agent's record to read.
  auto calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_THAT(calls[0].args, ElementsAre("config", "view", "--minify", "-o", testing::_));
  EXPECT_THAT(calls[1].args,
              ElementsAre("get", "namespace", "zandrel-collector-agent", "--ignore-not-found", "-o",
                          testing::StartsWith("jsonpath=")));
  EXPECT_THAT(calls[2].args,
              ElementsAre("apply", "--server-side", "--field-manager=zandrel-k8s-agent",
                          "--force-conflicts", "-f", testing::EndsWith("/namespace.yaml")));
  EXPECT_THAT(calls[3].args,
              ElementsAre("apply", "--server-side", "--field-manager=zandrel-k8s-agent",
                          "--force-conflicts", "--dry-run=server", "-f",
                          testing::EndsWith("/k8s-agent.yaml")));
  EXPECT_EQ(std::ranges::count_if(calls,
                                  [](const KubectlCall& call) {
                                    return call.args.size() > 1 && call.args[1] == "namespace";
                                  }),
            1);
  EXPECT_THAT(ArgsOf(calls),
              testing::Not(testing::Contains(ElementsAreArray(installer::InstalledAgentArgs()))));
  // The re-install reads the record it keeps the settings from.
  std::filesystem::remove(kubectlDir + "/log");
  ASSERT_EQ(Run(kBaseArgs).exitCode, 0);
  EXPECT_THAT(ArgsOf(Calls()),
              testing::Contains(ElementsAreArray(installer::InstalledAgentArgs())));
}

// A first read of the namespace that fails, though the server answers, is left to the steps
// after it: the pre-flight reads the namespace itself, and the run goes on as ever.
TEST_F(E2ETest, AFirstReadThatFailsLeavesThePreflightToReadTheNamespace) {
  auto result =
      Run(kBaseArgs, {{"FAKE_NAMESPACE_FAILS_ONCE",
                       "Error from server (Forbidden): namespaces \"zandrel-collector-agent\" "
                       "is forbidden: User \"dev\" cannot get resource \"namespaces\""}});
  EXPECT_EQ(result.out, kBanner + "Detected cluster name: test-cluster\n" +
                            Summary("test-cluster") + kApplyToEnd);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  auto calls = Calls();
  ASSERT_GE(calls.size(), 5u);
  const auto namespaceRead =
      ElementsAre("get", "namespace", "zandrel-collector-agent", "--ignore-not-found", "-o",
                  testing::StartsWith("jsonpath="));
  EXPECT_THAT(calls[1].args, namespaceRead);
  EXPECT_THAT(calls[2].args, ElementsAreArray(installer::InstalledAgentArgs()));
  EXPECT_THAT(calls[3].args, namespaceRead);
  EXPECT_THAT(calls[4].args,
              ElementsAre("apply", "--server-side", "--field-manager=zandrel-k8s-agent",
                          "--force-conflicts", "--dry-run=server", "-f",
                          testing::EndsWith("/k8s-agent.yaml")));
}

TEST_F(E2ETest, GivenClusterNameSkipsDetection) {
  auto args = kBaseArgs;
  args.insert(args.end(), {"-cluster-name", "prod"});
  auto result = Run(args);
  EXPECT_EQ(result.out, kBanner + Summary("prod") + kApplyToEnd);
  EXPECT_EQ(result.exitCode, 0);
  // No context query beyond the first read of the kubeconfig.
  EXPECT_EQ(Calls().size(), 17u);
  EXPECT_THAT(Applied(), HasSubstr("prod"));
}

// Not knowing the cluster's name does not stop a deploy. The run prints the reason, goes on with
// "default-cluster" and still ends in status 0.
TEST_F(E2ETest, DetectionFallsBackToDefaultCluster) {
  // kubectl failing, kubectl succeeding with nothing to say, and a name that is not UTF-8.
  struct Case {
    // The one environment variable that makes the fake kubectl misbehave in this case.
    std::pair<std::string, std::string> var;
    // The cluster field is the whole "Cluster:" line, while reason is only the text between the
    // parentheses of the fallback message.
    std::string cluster, reason;
  };
  // The blank context leaves an empty name, so its line reads "Cluster:", two spaces and then the
  // server. The byte 0xff cannot occur in UTF-8 and is printed as the four characters \xff, which
  // keeps the output itself valid text.
  for (const auto& [var, cluster, reason] : std::vector<Case>{
           {{"FAKE_CONTEXT_EXIT", "1"}, "Cluster: (no current context)\n", "no current context"},
           {{"FAKE_CONTEXT", " "},
            "Cluster:  (https://127.0.0.1:6443)\n",
            "the current context is empty"},
           {{"FAKE_CONTEXT", "kind-\xff"},
            "Cluster: kind-\\xff (https://127.0.0.1:6443)\n",
            "the current context name is not UTF-8"}}) {
    auto result = Run(kBaseArgs, {var});
    // Starts from kBannerAlone because each case prints a different cluster line.
    EXPECT_EQ(result.out, kBannerAlone + cluster + "Could not detect cluster name (" + reason +
                              "), using: default-cluster\n" + Summary("default-cluster") +
                              kApplyToEnd);
    EXPECT_EQ(result.exitCode, 0);
  }
}

// kubectl may warn on its error stream and still succeed. The warning has to reach the operator
// unchanged, but if the two streams were read as one it would become part of the detected name.
TEST_F(E2ETest, KubectlWarningsStayOutOfTheClusterName) {
  auto result = Run(kBaseArgs,
                    {{"FAKE_CONTEXT_STDERR", "W1220 memcache.go:287] couldn't get resource list"}});
  EXPECT_THAT(result.out, HasSubstr("Detected cluster name: test-cluster\n"));
  EXPECT_EQ(result.err, "W1220 memcache.go:287] couldn't get resource list\n");
}

TEST_F(E2ETest, SudoUsersKubeconfigIsAnnouncedOncePerRun) {
  std::string kubeconfig = scratch.Write("operator/.kube/config", "apiVersion: v1\n");
  auto result =
      Run(kBaseArgs, {{"SUDO_USER", "operator"}, {"SUDO_HOME", scratch.path() + "/operator"}});
  EXPECT_EQ(result.err,
            installer::ScreenLines("[INFO] Using kubeconfig from sudo user: " + kubeconfig + "\n"));
  // Root's kubectl would not find that file: the printed commands name it.
  EXPECT_THAT(result.out, HasSubstr("    kubectl --kubeconfig " + kubeconfig +
                                    " delete namespace zandrel-collector-agent\n"));
  EXPECT_THAT(result.out,
              HasSubstr("    zandrel-k8s-agent --uninstall --kubeconfig " + kubeconfig + "\n"));
  auto calls = Calls();
  EXPECT_THAT(calls, testing::SizeIs(17));
  for (const auto& call : calls) EXPECT_EQ(call.kubeconfig, kubeconfig);
}

// Over an installed agent nothing is removed; on a first install what the run made goes, and the
// run says so. Either way the last line says how to remove the rest.
TEST_F(E2ETest, FailedApplyEndsTheRunAndLeavesNothingBehind) {
  struct Case {
    bool firstInstall;
    std::string printedLast;
  };
  const Case cases[] = {
      {false, "Applying Kubernetes manifests...\n"},
      {true,
       "Applying Kubernetes manifests...\n"
       "Removing what this run made...\n"
       "  Removed: namespace zandrel-collector-agent, clusterrole zdr-k8s-agent, "
       "clusterrolebinding zdr-k8s-agent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstInstall);
    std::vector<std::pair<std::string, std::string>> vars = {{"FAKE_APPLY_EXIT", "1"}};
    if (c.firstInstall) vars.emplace_back("FAKE_FIRST_INSTALL", "1");
    auto result = Run(kBaseArgs, vars);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, testing::EndsWith(c.printedLast));
    EXPECT_THAT(result.err, HasSubstr("error: unable to recognize"));
    EXPECT_THAT(result.err,
                testing::EndsWith(installer::ScreenLines(
                    "[ERROR] Deployment failed: failed to apply manifests: exit status 1\n"
                    "  The agent may be partly installed; remove it with: "
                    "zandrel-k8s-agent --uninstall\n")));
    EXPECT_THAT(scratch.List("tmp"), IsEmpty());
  }
}

// kubectl's refusal reaches the operator once, in the tool's own line, and nothing is applied.
TEST_F(E2ETest, RefusedManifestStopsBeforeTheApply) {
  auto result = Run(kBaseArgs, {{"FAKE_DRY_RUN_REFUSAL",
                                 "The DaemonSet \"zdr-k8s-agent\" is invalid: spec.selector: "
                                 "field is immutable"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, testing::EndsWith("Checking the cluster before applying...\n"));
  EXPECT_EQ(
      result.err,
      installer::ScreenLines(
          "[ERROR] Deployment failed: the cluster refuses the manifest: The DaemonSet "
          "\"zdr-k8s-agent\" is invalid: spec.selector: field is immutable\n"
          "  Hint: the installed agent differs in a field that cannot change: run --uninstall "
          "first\n"));
  for (const auto& call : Calls())
    EXPECT_NE(call.args, (std::vector<std::string>{"apply", "--server-side",
                                                   "--field-manager=zandrel-k8s-agent",
                                                   "--force-conflicts", "-f", call.args.back()}));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// An install stops at its first kubectl run, the read of what the installed agent keeps: going
// on without it could undo the settings the operator chose before.
TEST_F(E2ETest, MissingKubectl) {
  std::filesystem::remove(bin + "/kubectl");
  // PATH is cut down to the fixture's own directory, otherwise a kubectl installed on the machine
  // would be found in place of the removed one.
  auto result = Run(kBaseArgs, {{"PATH", bin}});
  EXPECT_EQ(result.exitCode, 1);
  // The first kubectl run, which reads the kubeconfig, stops the run: every other would fail.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "[ERROR] Deployment failed: exec: \"kubectl\": executable file not found in $PATH\n");
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// Across these tests status 1 means that the deploy or the removal failed, and 3 that the agent
// was applied but is not shown to run or to deliver its data.
TEST_F(E2ETest, AgentThatCannotRunEndsTheDeployWithStatus3AfterTheDiagnosis) {
  auto args = kBaseArgs;
  // The one-second timeout keeps the test short, since the DaemonSet below stays at one ready pod
  // of two for the whole wait.
  args.insert(args.end(), {"--cluster-name", "prod", "--timeout", "1s"});
  const std::string testdata = ZKA_TESTDATA;
  auto result = Run(args, {{"FAKE_DAEMONSET", "2 2 2 2 1"},
                           {"FAKE_PODS", testdata + "/pods_crashloop.tsv"},
                           {"FAKE_LOG", testdata + "/log_unmatched.txt"}});

  // A DaemonSet that runs out of time does not end the waiting: the Deployment is still followed,
  // and the warning comes after both.
  EXPECT_THAT(result.out, HasSubstr("\nDaemonSet not ready after 1s: 1/2 pods\n"
                                    "Waiting for cluster-agent Deployment to be ready...\n"
                                    "\n"
                                    "Cluster-agent Deployment ready: 1/1\n"
                                    "Warning: DaemonSet not fully ready after 1s\n"));
  // The diagnosis is the last thing on standard output; the closing error goes to the other stream
  // and refers back to it.
  EXPECT_THAT(result.out,
              testing::EndsWith(testsupport::ExpectedDiagnosis(testsupport::kCrashLoopFinding)));
  EXPECT_EQ(result.err, "[ERROR] Agent applied but not running: see the diagnosis above\n");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// A deploy that is not ready and whose diagnosis cannot read the pods has not shown that the agent
// runs: status 3, with the reason.
TEST_F(E2ETest, AgentNotReadyWithPodsUnreadEndsTheDeployWithStatus3) {
  auto args = kBaseArgs;
  args.insert(args.end(), {"--cluster-name", "prod", "--timeout", "1s"});
  auto result = Run(args, {{"FAKE_DAEMONSET", "2 2 2 2 1"},
                           {"FAKE_PODS", scratch.Write("pods.txt", "not the fields asked for\n")}});

  EXPECT_THAT(result.out, testing::EndsWith(testsupport::ExpectedDiagnosis(
                              "  - could not read 1 line of the list of the agent's pods:\n"
                              "    kubectl did not print the fields asked for\n")));
  EXPECT_EQ(
      result.err,
      installer::ScreenLines(
          "[ERROR] Agent applied but not ready, and the diagnosis could not read the cluster: "
          "kubectl did not print the fields asked for\n"));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// A wait that runs out without a definite failure ends in status 0, but not as a success: the
// last line says what to run later, for the cluster this run reached.
TEST_F(E2ETest, WaitThatRunsOutEndsWithTheCommandToCheckAgain) {
  // The space and the apostrophe are there to test the quoting of the command printed at the end.
  const std::string kubeconfig = scratch.Write("kube configs/it's.yaml", "apiVersion: v1\n");
  auto args = kBaseArgs;
  // Both --kubeconfig and --context have to come back in the printed command, or the later check
  // could look at a different cluster.
  args.insert(args.end(), {"--cluster-name", "prod", "--timeout", "1s", "--kubeconfig", kubeconfig,
                           "--context", "staging"});
  const std::string testdata = ZKA_TESTDATA;
  // Pods still starting beside the two that are ready, whose data the check reads from the same
  // reading of the pods.
  const std::string ready =
      "zdr-k8s-cluster-agent-5c7d9-x2k4p\tnode-1\tzdr-k8s-cluster-agent\t\t\"True\"\t\"Running\"\t"
      "zdr-k8s-cluster-agent\ttrue\t\t\t\trunning\t\t\t\t\t2026-12-20T10:00:00Z\n"
      "zdr-k8s-agent-abcde\tnode-1\tzdr-k8s-agent\t\t\"True\"\t\"Running\"\t"
      "zdr-k8s-agent\ttrue\t\t\t\trunning\t\t\t\t\t2026-12-20T10:00:00Z\n";
  // The pods file joins the starting pods to the two ready ones. The starting pods give the
  // diagnosis no definite failure, and the ready ones give the data check something to read.
  auto result =
      Run(args, {{"FAKE_DAEMONSET", "2 2 2 2 1"},
                 {"FAKE_CONTEXTS", "staging"},
                 {"FAKE_PODS",
                  scratch.Write("pods.tsv",
                                testsupport::ReadFile(testdata + "/pods_starting.tsv") + ready)}});

  // For a shell, the path is wrapped in single quotes and its apostrophe written as '\'': close
  // the quote, add an escaped apostrophe, open the quote again. So it's.yaml is printed as
  // it'\''s.yaml.
  EXPECT_THAT(result.out, testing::EndsWith(
                              "Checking that data reaches the gateway...\n\n" + kFakeDataFlow +
                              "[WARN] Agent applied but not ready after 1s, and no definite "
                              "failure was found: check again with zandrel-k8s-agent --status "
                              "--kubeconfig '" +
                              scratch.path() + "/kube configs/it'\\''s.yaml' --context staging\n"));
  EXPECT_THAT(result.out, testing::Not(HasSubstr("deployed successfully")));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(E2ETest, NoTokenIsAnError) {
  auto result = Run({"--gateway", "gw", "--ou", "u1", "--cluster-name", "c"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(
      result.err,
      installer::ScreenLines(
          "[ERROR] Deployment failed: no gateway token: give --token, set ZANDREL_GATEWAY_TOKEN, "
          "give --api-key-id, or name a Secret with --token-secret\n"));
  // Only reads ran: the installed agent's record is asked first, since a token Secret it
  // names would do instead.
  EXPECT_THAT(
      ArgsOf(Calls()),
      ElementsAre(ElementsAre("config", "view", "--minify", "-o", testing::StartsWith("jsonpath=")),
                  ElementsAre("get", "namespace", "zandrel-collector-agent", "--ignore-not-found",
                              "-o", testing::StartsWith("jsonpath=")),
                  ElementsAreArray(installer::InstalledAgentArgs())));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

TEST_F(E2ETest, DryRunPrintsOnlyTheManifest) {
  auto args = kBaseArgs;
  args.push_back("--dry-run");
  auto result = Run(args);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.out, HasSubstr("\n---\napiVersion: v1\nkind: Namespace\n"));
  EXPECT_THAT(result.out, HasSubstr("stringData:\n  token: \"secret-token-value\"\n"));
  EXPECT_EQ(result.err,
            kBanner + "Detected cluster name: test-cluster\n" +
                Summary("test-cluster", "Printing the OTel Collector manifest (dry run)...\n") +
                "[INFO] Dry run: manifest printed, nothing applied\n");
  EXPECT_THAT(ArgsOf(Calls()), ElementsAre(ElementsAre("config", "view", "--minify", "-o",
                                                       testing::StartsWith("jsonpath=")),
                                           ElementsAreArray(installer::NamespaceFieldsArgs()),
                                           ElementsAreArray(installer::InstalledAgentArgs())));
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// The dry run's reads say what a deploy's say: of a cluster it cannot reach, one line in the
// tool's words, kubectl's own lines not passed on; of an agent's namespace that is not there,
// nothing, and no record is read.
TEST_F(E2ETest, DryRunReadsAsADeployReads) {
  auto args = With(kBaseArgs, {"--dry-run"});
  const std::string refused =
      "E1221 06:00:43.279808    9083 memcache.go:265] \"Unhandled Error\" err=\"couldn't get "
      "current server API group list\"\n"
      "The connection to the server 127.0.0.1:1 was refused - did you specify the right host or "
      "port?";
  auto result = Run(args, {{"FAKE_UNREACHABLE", refused}});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err,
            installer::ScreenLines(
                kBanner +
                "[WARN] Could not read the cluster (cannot reach the cluster: The connection to "
                "the server 127.0.0.1:1 was refused - did you specify the right host or port?): "
                "rendering with the options given\n"
                "Detected cluster name: test-cluster\n" +
                Summary("test-cluster", "Printing the OTel Collector manifest (dry run)...\n") +
                "[INFO] Dry run: manifest printed, nothing applied\n"));
  EXPECT_THAT(result.out, HasSubstr("kind: Namespace\n"));
  EXPECT_EQ(Calls().size(), 2u);

  std::filesystem::remove(kubectlDir + "/log");
  result = Run(args, {{"FAKE_NOT_INSTALLED", "1"}});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(ArgsOf(Calls()), ElementsAre(ElementsAre("config", "view", "--minify", "-o",
                                                       testing::StartsWith("jsonpath=")),
                                           ElementsAreArray(installer::NamespaceFieldsArgs())));
}

TEST_F(E2ETest, DryRunFailure) {
  auto result = Run({"--gateway", "gw", "--ou", "u1", "--dry-run"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, testing::EndsWith(installer::ScreenLines(
                              "[ERROR] Deployment failed: no gateway token: give --token, set "
                              "ZANDREL_GATEWAY_TOKEN, give --api-key-id, or name a Secret with "
                              "--token-secret\n")));
}

TEST_F(E2ETest, UninstallRemovesNamespaceAndClusterWideAccess) {
  auto result = Run({"--uninstall"});
  EXPECT_EQ(result.out, kBanner +
                            "Removing the agent...\n"
                            "deleted: namespace\n"
                            "deleted: clusterrole,clusterrolebinding\n"
                            "[INFO] K8s cluster agent removed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(
      ArgsOf(Calls()),
      ElementsAre(
          ElementsAre("config", "view", "--minify", "-o", testing::StartsWith("jsonpath=")),
          ElementsAre("get", "namespace", "zandrel-collector-agent", "--ignore-not-found", "-o",
                      "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}{\"\\t\"}{.metadata."
                      "annotations}"),
          // Whether a GitOps tool syncs the DaemonSet, and whether the namespace holds the
          // operator's token Secret, which stays.
          ElementsAreArray(installer::InstalledAgentArgs()),
          ElementsAre("delete", "namespace", "zandrel-collector-agent", "--ignore-not-found"),
          ElementsAre("delete", "clusterrole,clusterrolebinding", "zdr-k8s-agent",
                      "--ignore-not-found")));
}

// With nothing installed the deletes run all the same, and the run says that nothing was there;
// a cluster-wide object left behind is something to remove.
TEST_F(E2ETest, UninstallOfNothingSaysSo) {
  const std::string deletes = "deleted: namespace\ndeleted: clusterrole,clusterrolebinding\n";
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string said;
  };
  const Case cases[] = {
      {{{"FAKE_NOT_INSTALLED", "1"}}, "[INFO] No agent found in the cluster: nothing to remove\n"},
      {{{"FAKE_NOT_INSTALLED", "1"},
        {"FAKE_CLUSTER_OBJECTS", "clusterrole.rbac.authorization.k8s.io/zdr-k8s-agent"}},
       "[INFO] K8s cluster agent removed\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run({"--uninstall"}, c.vars);
    EXPECT_EQ(result.out, kBanner + "Removing the agent...\n" + deletes + c.said);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(Calls(), testing::SizeIs(5));
  }
}

TEST_F(E2ETest, UninstallFailure) {
  auto result = Run({"--uninstall"}, {{"FAKE_DELETE_EXIT", "1"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(
      result.err,
      "error: forbidden\n[ERROR] Uninstall failed: failed to delete namespace: exit status 1\n");
  EXPECT_EQ(Calls().size(), 4u);
}

// The commands that would run are printed alone on standard output, ready to be copied, while the
// banner and the note go to the error stream. The =true form of the switch is covered here too.
TEST_F(E2ETest, UninstallDryRunRunsNothing) {
  auto result = Run({"--uninstall", "--dry-run=true"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "kubectl delete namespace zandrel-collector-agent --ignore-not-found\n"
            "kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent --ignore-not-found\n");
  EXPECT_EQ(result.err, kBanner + "[INFO] Dry run: nothing removed\n");
  // Only the kubeconfig is read, for the cluster's name.
  EXPECT_EQ(Calls().size(), 1u);
}

// The agents' data check as an operator sees its end: a refused token fails the run after the
// report, metrics the operator may not read only warn, and the switch leaves the check out.
TEST_F(E2ETest, DataCheckEndsTheRunByWhatTheAgentsSent) {
  const std::string failing = scratch.Write(
      "failing.txt", "otelcol_exporter_send_failed_metric_points{exporter=\"otlphttp\"} 96\n");
  const std::string refused = scratch.Write(
      "refused.log",
      "2026-12-20T10:00:15.301Z\terror\tExporting failed.\t{\"kind\": \"exporter\", \"name\": "
      "\"otlphttp\", \"error\": \"Permanent error: HTTP Status Code 401\"}\n");
  const std::string row =
      "  POD                                NODE\n"
      "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n"
      "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
      "    0/96                0/0                  -                        -\n"
      "  zdr-k8s-agent-abcde                node-1\n"
      "    0/96                0/0                  0/0                      -\n";
  // The refusal's line, wrapped at a word below each pod's finding.
  const std::string refusal =
      "\n"
      "    \"2026-12-20T10:00:15.301Z\\terror\\tExporting failed.\\t{\"kind\": \"exporter\",\n"
      "    \"name\": \"otlphttp\", \"error\": \"Permanent error: HTTP Status Code 401\"}\": the\n"
      "    gateway refuses the token (HTTP 401): re-run with a valid --token, which\n"
      "    rotates it\n";
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    std::vector<std::pair<std::string, std::string>> env;
    std::string end, err;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"refused token",
       {},
       {{"FAKE_METRICS", failing}, {"FAKE_LOG", refused}},
       "Checking that data reaches the gateway...\n\n" + row +
           "  - pod zdr-k8s-cluster-agent-5c7d9-x2k4p: cluster metrics not sent:" + refusal +
           "  - pod zdr-k8s-agent-abcde: kubelet metrics not sent:" + refusal +
           "  - pod zdr-k8s-agent-abcde: pod logs not sent:" + refusal,
       "[ERROR] Agent running but its data does not reach the gateway: see above\n",
       3},
      {"metrics forbidden",
       {},
       {{"FAKE_METRICS_FORBIDDEN", "1"}},
       "Checking that data reaches the gateway...\n\n"
       "[WARN] Could not read the agents' own metrics: Error from server (Forbidden):\n"
       "  pods \"zdr-k8s-cluster-agent-5c7d9-x2k4p:8888/proxy/metrics\" is forbidden (exit\n"
       "  status 1)\n"
       "[INFO] K8s cluster agent deployed successfully!\n",
       "",
       0},
      // Ready, yet nothing could confirm it: no success, and no failure either.
      {"no running pod",
       {},
       {{"FAKE_RUNNING_PODS", "/dev/null"}},
       "Checking that data reaches the gateway...\n\n"
       "[WARN] No running agent pod to read\n"
       "[WARN] Agent applied; no running agent pod could be read to confirm it: check\n"
       "  again with zandrel-k8s-agent --status\n",
       "",
       0},
      {"check skipped",
       {"--skip-data-check"},
       {{"FAKE_METRICS", failing}},
       "    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n\n"
       "[INFO] K8s cluster agent deployed successfully!\n",
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kBaseArgs;
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run(args, c.env);
    EXPECT_THAT(result.out, testing::EndsWith(c.end));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.exitCode);
  }
}

// A re-install keeps what the installed agent recorded, says so, and warns when a newer version
// installed it; a recorded proxy with a password it cannot keep stops it before any change.
TEST_F(E2ETest, ReinstallKeepsTheRecordedSettings) {
  const std::string env =
      R"([{"name":"K8S_CLUSTER_NAME","value":"test-cluster"},{"name":"OU","value":"u1"}])";
  const std::string kept =
      scratch.Write("kept.txt", R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 9.0.0",)"
                                R"("agent.zandrel.io/settings":"{\"agent-memory\":\"1Gi\"}"})"
                                "\n" +
                                    env + "\n");
  auto result = Run(kBaseArgs, {{"FAKE_INSTALLED", kept}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(
      result.out,
      testing::StartsWith(kBanner + "Settings kept from the installed agent: agent-memory=1Gi\n"
                                    "[WARN] The agent was installed by zandrel-k8s-agent 9.0.0, "
                                    "newer than this 1.0.0\n"));
  EXPECT_THAT(Applied(), HasSubstr("              memory: \"1Gi\"\n"));

  const std::string password = scratch.Write(
      "password.txt", R"({"agent.zandrel.io/settings":"{\"proxy\":\"http://u@p.corp:3128\",)"
                      R"(\"proxy-password\":true}"})"
                      "\n" +
                          env + "\n");
  std::filesystem::remove(kubectlDir + "/log");
  result = Run(kBaseArgs, {{"FAKE_INSTALLED", password}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(
      result.err,
      installer::ScreenLines(
          "[ERROR] Deployment failed: the installed agent's proxy has a password: give --proxy "
          "again\n"));
  EXPECT_THAT(
      ArgsOf(Calls()),
      ElementsAre(
          ElementsAre("config", "view", "--minify", "-o", testing::StartsWith("jsonpath=")),
          ElementsAre("get", "namespace", testing::_, "--ignore-not-found", "-o", testing::_),
          ElementsAreArray(installer::InstalledAgentArgs())));
}

// A record edited in the cluster is checked as the options are: one that is not what the tool
// writes stops a re-install and its dry run before anything is applied, and --status says why it
// cannot be read. An edit there cannot slip a bad value into the manifest.
TEST_F(E2ETest, AnEditedRecordIsCheckedLikeAnOption) {
  struct Case {
    std::string record;  // as the annotation's JSON holds it
    std::string reason;
  };
  const Case cases[] = {
      {R"([1,2])", "not a JSON object"},
      {R"({\"proxy\":\"\\ud800\"})", "not JSON"},
      {R"({\"agent-memory\":12})", "agent-memory is not a text"},
      {R"({\"agent-memory\":\"\"})", "agent-memory is empty"},
      {R"({\"proxy\":\"http://u@proxy.corp:3128\",\"proxy-password\":\"yes\"})",
       "proxy-password is not true"},
      {R"({\"image-registry\":\"https://reg.corp\"})",
       "invalid image registry \"https://reg.corp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string edited =
        scratch.Write("edited.txt", R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 1.0.0",)"
                                    R"("agent.zandrel.io/settings":")" +
                                        c.record + "\"}\n[]\n");
    const std::string stopped = installer::ScreenLines(
        "[ERROR] Deployment failed: the installed agent's settings record cannot be read (" +
        c.reason +
        "): give the settings again, or remove the record with: kubectl -n "
        "zandrel-collector-agent annotate daemonset zdr-k8s-agent agent.zandrel.io/settings-\n");
    for (const std::vector<std::string>& args : {kBaseArgs, With(kBaseArgs, {"--dry-run"})}) {
      std::filesystem::remove(kubectlDir + "/log");
      auto result = Run(args, {{"FAKE_INSTALLED", edited}});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, args.size() == kBaseArgs.size() ? stopped : kBanner + stopped);
      // Only read: nothing applied, nothing rendered.
      for (const auto& call : Calls())
        EXPECT_THAT(call.args.front(), testing::AnyOf("config", "get")) << call.args.back();
      EXPECT_THAT(result.out, Not(HasSubstr("kind:")));
    }
    // Counters read once: the window is not what is tested here.
    auto status = Run({"--status", "--window", "0s"}, {{"FAKE_INSTALLED", edited}});
    EXPECT_THAT(status.out, HasSubstr("Settings: the record cannot be read (" + c.reason + ")\n"));
  }
  // Given again, even empty, it is the option's value that counts.
  const std::string edited = scratch.Write(
      "edited.txt", R"({"agent.zandrel.io/settings":"{\"image-registry\":\"https://reg.corp\"}"})"
                    "\n[]\n");
  auto args = kBaseArgs;
  args.push_back("--image-registry=");
  EXPECT_EQ(Run(args, {{"FAKE_INSTALLED", edited}}).exitCode, 0);
}

// A proxy recorded with its password, as no version writes it, is taken as a proxy that had one:
// the password is never shown nor rendered, and the run asks for the proxy again.
TEST_F(E2ETest, APasswordInTheRecordedProxyIsNeverShownNorRendered) {
  const std::string edited = scratch.Write(
      "edited.txt",
      R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 1.0.0",)"
      R"("agent.zandrel.io/settings":"{\"proxy\":\"http://u:pw-9xQ@proxy.corp:3128\"}"})"
      "\n[]\n");
  for (const std::vector<std::string>& args : {kBaseArgs, With(kBaseArgs, {"--dry-run"})}) {
    auto result = Run(args, {{"FAKE_INSTALLED", edited}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err,
                EndsWith(installer::ScreenLines(
                    "[ERROR] Deployment failed: the installed agent's proxy has a password: "
                    "give --proxy again\n")));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("pw-9xQ")));
  }
  // Counters read once: the window is not what is tested here.
  auto status = Run({"--status", "--window", "0s"}, {{"FAKE_INSTALLED", edited}});
  EXPECT_THAT(status.out,
              HasSubstr("Settings: proxy=http://u@proxy.corp:3128 (the proxy with a password)\n"));
  EXPECT_THAT(status.out + status.err, Not(HasSubstr("pw-9xQ")));
  auto json = Run({"--status", "--window", "0s", "-o", "json"}, {{"FAKE_INSTALLED", edited}});
  EXPECT_THAT(json.out, HasSubstr("\"proxy\": \"http://u@proxy.corp:3128\""));
  EXPECT_THAT(json.out + json.err, Not(HasSubstr("pw-9xQ")));
}

}  // namespace
}  // namespace e2e
