#include "installer/kubernetes/preflight.hpp"

#include <gmock/gmock.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/installer_harness.hpp"
#include "testsupport/kubectl_keys.hpp"
#include "testsupport/scratch_dir.hpp"
#include "text/display.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::kClusterObjectsRead;
using testsupport::Ok;

const std::string kNamespaceQuery =
    "kubectl get namespace zandrel-collector-agent --ignore-not-found -o "
    "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}{\"\\t\"}{.metadata.annotations}";
// The namespace as that read prints it, with the labels given.
std::string NamespaceRead(const std::string& labels) {
  return "zandrel-collector-agent\t" + labels;
}
const std::string kEnforcesBaseline =
    NamespaceRead("{\"pod-security.kubernetes.io/enforce\":\"baseline\"}");
const std::string kDryRun =
    "& kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
    "--dry-run=server -f DIR/k8s-agent.yaml";
const std::string kApplyNamespace =
    "& kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts -f "
    "DIR/namespace.yaml";
const std::string kDeleteNamespace =
    "& kubectl delete namespace zandrel-collector-agent --ignore-not-found --wait=false";
const std::string kApiVersions = "kubectl api-versions";
const std::string kFargateNodes =
    "kubectl get nodes -l eks.amazonaws.com/compute-type=fargate -o name";
const std::string kApply =
    "> kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts -f "
    "DIR/k8s-agent.yaml";
const std::string kHeading = "Checking the cluster before applying...\n";

// One answer of the server-side dry run, on a first install (the namespace is missing) or a
// re-install, with what the tool prints from the heading on up to the apply, the error it
// ends with ("" when it goes on) and the kubectl runs up to the apply.
struct DryRunCase {
  const char* name;
  bool firstInstall;
  Reply dryRun;  // its output holds both streams; DIR stands for the private folder
  std::string printed;
  std::string error;
  std::vector<std::string> runs;
  std::string namespaceLabels = "{\"kubernetes.io/metadata.name\":\"zandrel-collector-agent\"}";
  Reply namespaceMade = Ok("namespace/zandrel-collector-agent serverside-applied\n");
};

// What kubectl says of a cluster it cannot reach or use, every form of it, and the words of the
// server's own time-outs: in an answer of the server they are the server's words.
const std::string kReachWords =
    "The connection to the server 10.0.0.1:443 was refused - did you specify the right host or "
    "port? Unable to connect to the server: lookup api.corp: no such host; i/o timeout; x509: "
    "bad certificate; Unauthorized; You must be logged in to the server; failed to download "
    "openapi; Timeout; timed out; deadline exceeded; the time allotted";
const std::string kWebhookDenial =
    "Error from server (Forbidden): admission webhook \"policy.corp\" denied the request: ";

class PreflightTest : public ::testing::TestWithParam<DryRunCase>,
                      protected testsupport::InstallerHarness {
 protected:
  PreflightTest() {
    config.GatewayIP = "10.1.2.3:8443";
    config.OrganizationalUnit = "ou-7";
    config.ClusterName = "prod";
    config.GatewayToken = "given-token";
    runner.On(testsupport::kDeploymentQuery, Ok("1 1 1 1"));
    for (const std::string& key : {testsupport::kDaemonSetListing, testsupport::kDeploymentListing,
                                   testsupport::kPodListing})
      runner.On(key, Ok(""));
    // The folder's name is random: the runs name it DIR.
    runner.Intercept(
        [this](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
          std::string key = "kubectl";
          for (const std::string& arg : args) key += " " + arg;
          if (key == kApiVersions) return apiVersions;
          if (key == testsupport::kDaemonSetQuery) return daemonSet;
          if (key == kFargateNodes) return fargateNodes;
          size_t at = key.find("/k8s-deploy-");
          if (at == std::string::npos) return std::nullopt;
          size_t start = key.rfind(' ', at) + 1, end = key.find('/', at + 1);
          std::string dir = key.substr(start, end - start);
          if (key.ends_with("/namespace.yaml"))
            namespaceFile = testsupport::ReadFile(dir + "/namespace.yaml");
          return Reply{Replace(answers[Replace(key, dir)], dir).output,
                       answers[Replace(key, dir)].error};
        });
  }
  static std::string Replace(std::string text, const std::string& dir) {
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 3))
      text.replace(at, dir.size(), "DIR");
    return text;
  }
  static Reply Replace(Reply reply, const std::string& dir) {
    size_t at = reply.output.find("DIR");
    if (at != std::string::npos) reply.output.replace(at, 3, dir);
    return reply;
  }
  // The runs with the folder named DIR, up to the apply.
  std::vector<std::string> RunsUpToApply() const {
    std::vector<std::string> runs;
    for (const std::string& call : runner.calls) {
      size_t at = call.find("/tmp/k8s-deploy-");
      std::string shown = call;
      if (at != std::string::npos) shown.replace(at, call.find('/', at + 5) - at, "DIR");
      runs.push_back(shown);
      if (shown == kApply) break;
    }
    return runs;
  }

  void AnswerTheDryRun(bool handedOn);

  std::map<std::string, Reply> answers;
  Reply apiVersions = Ok("apps/v1\nv1\n");
  Reply daemonSet = Ok("1 1 1 1 1");
  Reply fargateNodes = Ok("");
  std::string namespaceFile;
};

// Answers the case's dry run, the namespace read by the pre-flight or, when handedOn, handed on
// from the run's first read.
void PreflightTest::AnswerTheDryRun(bool handedOn) {
  const DryRunCase& c = GetParam();
  const std::string read = c.firstInstall ? "" : NamespaceRead(c.namespaceLabels);
  if (!handedOn) runner.On(kNamespaceQuery, Ok(read));
  answers
      ["kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
       "--dry-run=server -f DIR/k8s-agent.yaml"] = c.dryRun;
  answers[kApplyNamespace.substr(2)] = c.namespaceMade;

  auto result = installer.Deploy(handedOn ? NamespaceSeen{read} : NamespaceSeen{});

  const std::string summaryEnd = "  Cluster Name: prod\n\n";
  size_t from = out.out.find(summaryEnd) + summaryEnd.size();
  size_t to = out.out.find("Applying Kubernetes manifests...\n");
  EXPECT_EQ(out.out.substr(from, to == std::string::npos ? to : to - from), c.printed);
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
  std::vector<std::string> runs = c.runs;
  ASSERT_EQ(runs.front(), kNamespaceQuery);
  if (handedOn) runs.erase(runs.begin());
  // A first install seen as one reads which cluster-wide objects are there before it applies.
  if (handedOn && c.firstInstall && runs.back() == kApply)
    runs.insert(runs.end() - 1, kClusterObjectsRead);
  EXPECT_EQ(RunsUpToApply(), runs);
  if (c.firstInstall) {
    EXPECT_EQ(namespaceFile,
              "apiVersion: v1\nkind: Namespace\nmetadata:\n  name: zandrel-collector-agent\n"
              "  labels:\n    name: zandrel-collector-agent\n");
  }
}

TEST_P(PreflightTest, AnswersTheDryRun) { AnswerTheDryRun(false); }

// What the run's first read found of the namespace is not read again, and changes nothing else.
TEST_P(PreflightTest, AnswersTheDryRunWithTheNamespaceHandedOn) { AnswerTheDryRun(true); }

const std::string kForbidden =
    "Error from server (Forbidden): error when creating \"DIR/k8s-agent.yaml\": "
    "clusterroles.rbac.authorization.k8s.io is forbidden: User \"dev\" cannot create resource "
    "\"clusterroles\" in API group \"rbac.authorization.k8s.io\" at the cluster scope\n";
const std::vector<std::string> kReinstallRuns = {kNamespaceQuery, kDryRun, kApiVersions,
                                                 kFargateNodes, kApply};
const std::vector<std::string> kFirstInstallRuns = {kNamespaceQuery, kApplyNamespace, kDryRun,
                                                    kApiVersions,    kFargateNodes,   kApply};

INSTANTIATE_TEST_SUITE_P(
    Preflight, PreflightTest,
    ::testing::Values(
        DryRunCase{"Allowed", false,
                   Ok("daemonset.apps/zdr-k8s-agent configured (server dry run)\n"), kHeading, "",
                   kReinstallRuns},
        DryRunCase{
            "AllowedOnAFirstInstall",
            true,
            Ok("namespace/zandrel-collector-agent unchanged (server dry run)\n"),
            kHeading,
            "",
            {kNamespaceQuery, kApplyNamespace, kDryRun, kApiVersions, kFargateNodes, kApply}},
        // The namespace this run created goes again.
        DryRunCase{"Forbidden",
                   true,
                   {"namespace/zandrel-collector-agent unchanged (server dry run)\n" + kForbidden,
                    "exit status 1"},
                   kHeading,
                   "the cluster refuses the manifest: Error from server (Forbidden): "
                   "clusterroles.rbac.authorization.k8s.io is forbidden: User \"dev\" cannot "
                   "create resource \"clusterroles\" in API group \"rbac.authorization.k8s.io\" "
                   "at the cluster scope\n"
                   "  Hint: you may not create clusterroles: run as a cluster administrator",
                   {kNamespaceQuery, kApplyNamespace, kDryRun, kDeleteNamespace}},
        DryRunCase{"WebhookDenial",
                   false,
                   {"Error from server (Forbidden): error when creating \"DIR/k8s-agent.yaml\": "
                    "admission webhook \"policy.corp\" denied the request: hostPath volumes are "
                    "not allowed\n",
                    "exit status 1"},
                   kHeading,
                   "the cluster refuses the manifest: Error from server (Forbidden): admission "
                   "webhook \"policy.corp\" denied the request: hostPath volumes are not allowed\n"
                   "  Hint: an admission policy of the cluster refuses the agent: hostPath "
                   "volumes are not allowed",
                   {kNamespaceQuery, kDryRun}},
        // A webhook's refusal in kubectl's words of an unreachable cluster is still a refusal,
        // whether they follow its message or come on lines of their own.
        DryRunCase{"WebhookDenialInKubectlsWords",
                   true,
                   {kWebhookDenial + kReachWords + "\n", "exit status 1"},
                   kHeading,
                   "the cluster refuses the manifest: " + kWebhookDenial + kReachWords +
                       "\n  Hint: an admission policy of the cluster refuses the agent: " +
                       text::ShowSafely(kReachWords, 300),
                   {kNamespaceQuery, kApplyNamespace, kDryRun, kDeleteNamespace}},
        DryRunCase{"WebhookDenialWithKubectlsLines",
                   true,
                   {kWebhookDenial +
                        "no\n"
                        "Unable to connect to the server: x509: bad certificate\n"
                        "The connection to the server 10.0.0.1:443 was refused - did you specify "
                        "the right host or port?\n",
                    "exit status 1"},
                   kHeading,
                   "the cluster refuses the manifest: " + kWebhookDenial +
                       "no\n  Hint: an admission policy of the cluster refuses the agent: no",
                   {kNamespaceQuery, kApplyNamespace, kDryRun, kDeleteNamespace}},
        // The namespace refused: nothing was made, nothing goes.
        DryRunCase{"NamespaceRefusedInKubectlsWords",
                   true,
                   Ok(""),
                   kHeading,
                   "the cluster refuses the manifest: " + kWebhookDenial + kReachWords +
                       "\n  Hint: an admission policy of the cluster refuses the agent: " +
                       text::ShowSafely(kReachWords, 300),
                   {kNamespaceQuery, kApplyNamespace},
                   "",
                   {kWebhookDenial + kReachWords + "\n", "exit status 1"}},
        // kubectl itself could not reach the server: no verdict on the manifest.
        DryRunCase{"NamespaceNotReached",
                   true,
                   Ok(""),
                   kHeading +
                       "[WARN] Pre-flight skipped: Unable to connect to the server: x509: bad "
                       "certificate\n",
                   "",
                   {kNamespaceQuery, kApplyNamespace, kApply},
                   "",
                   {"Unable to connect to the server: x509: bad certificate\n", "exit status 1"}},
        DryRunCase{"DryRunNotReached",
                   false,
                   {"E1221 06:01:02.345678    4242 memcache.go:265] couldn't get current server "
                    "API group list\n"
                    "The connection to the server 10.0.0.1:443 was refused - did you specify the "
                    "right host or port?\n",
                    "exit status 1"},
                   kHeading +
                       "[WARN] Pre-flight skipped: The connection to the server 10.0.0.1:443 was "
                       "refused - did you specify the right host or port?\n",
                   "",
                   {kNamespaceQuery, kDryRun, kApply}},
        DryRunCase{"ImmutableField",
                   false,
                   {"The DaemonSet \"zdr-k8s-agent\" is invalid: spec.selector: Invalid value: "
                    "v1.LabelSelector{}: field is immutable\n",
                    "exit status 1"},
                   kHeading,
                   "the cluster refuses the manifest: The DaemonSet \"zdr-k8s-agent\" is "
                   "invalid: spec.selector: Invalid value: v1.LabelSelector{}: field is "
                   "immutable\n"
                   "  Hint: the installed agent differs in a field that cannot change: run "
                   "--uninstall first",
                   {kNamespaceQuery, kDryRun}},
        DryRunCase{"UnknownRefusalHasNoHint",
                   false,
                   {"error: resource mapping not found for name: \"x\"\n", "exit status 1"},
                   kHeading,
                   "the cluster refuses the manifest: error: resource mapping not found for "
                   "name: \"x\"",
                   {kNamespaceQuery, kDryRun}},
        DryRunCase{"WebhookWithoutDryRun",
                   false,
                   {"Error from server (BadRequest): error when creating \"DIR/k8s-agent.yaml\": "
                    "admission webhook \"scan.corp\" does not support dry run\n",
                    "exit status 1"},
                   kHeading +
                       "[WARN] Pre-flight skipped: Error from server (BadRequest): admission "
                       "webhook \"scan.corp\" does not support dry run\n",
                   "",
                   {kNamespaceQuery, kDryRun, kApply}},
        DryRunCase{
            "PodSecurityWarning", false,
            Ok("Warning: would violate PodSecurity \"restricted:latest\": host namespaces "
               "(hostPID=true)\n"
               "daemonset.apps/zdr-k8s-agent created (server dry run)\n"),
            kHeading +
                "  - would violate PodSecurity \"restricted:latest\": host namespaces\n"
                "    (hostPID=true): the namespace's PodSecurity level refuses the agent's host\n"
                "    access:\n"
                "    kubectl label namespace zandrel-collector-agent "
                "pod-security.kubernetes.io/enforce=privileged --overwrite\n",
            "", kReinstallRuns, "{\"pod-security.kubernetes.io/enforce\":\"restricted\"}"},
        // A level only warned or audited about does not refuse the pods.
        DryRunCase{"PodSecurityOnlyWarns", false,
                   Ok("Warning: would violate PodSecurity \"restricted:latest\": host namespaces "
                      "(hostPID=true)\n"
                      "daemonset.apps/zdr-k8s-agent created (server dry run)\n"),
                   kHeading +
                       "  - the namespace's PodSecurity level restricted warns about the agent's "
                       "host\n    access\n",
                   "", kReinstallRuns,
                   "{\"pod-security.kubernetes.io/enforce\":\"privileged\","
                   "\"pod-security.kubernetes.io/warn\":\"restricted\"}"},
        DryRunCase{"PodSecurityWithoutAnEnforceLabel", false,
                   Ok("Warning: would violate PodSecurity \"baseline:latest\": host namespaces "
                      "(hostPID=true)\n"),
                   kHeading +
                       "  - the namespace's PodSecurity level baseline warns about the agent's "
                       "host\n    access\n",
                   "", kReinstallRuns},
        // A namespace made just now has no labels to read yet: the warning is taken as a refusal.
        DryRunCase{"PodSecurityOnANewNamespace", true,
                   Ok("Warning: would violate PodSecurity \"baseline:latest\": host namespaces "
                      "(hostPID=true)\n"),
                   kHeading +
                       "  - would violate PodSecurity \"baseline:latest\": host namespaces "
                       "(hostPID=true):\n"
                       "    the namespace's PodSecurity level refuses the agent's host access:\n"
                       "    kubectl label namespace zandrel-collector-agent "
                       "pod-security.kubernetes.io/enforce=privileged --overwrite\n",
                   "", kFirstInstallRuns},
        DryRunCase{"TimeOut",
                   false,
                   {"", "kubectl timed out after 1m0s"},
                   kHeading + "[WARN] Pre-flight skipped: kubectl timed out after 1m0s\n",
                   "",
                   {kNamespaceQuery, kDryRun, kApply}},
        // What kubectl printed before it was stopped is not the server's answer.
        DryRunCase{"TimeOutAfterALine",
                   false,
                   {"E1221 06:01:02.345678    4242 memcache.go:265] couldn't get current server "
                    "API group list: the server is currently unable to handle the request\n",
                    "kubectl timed out after 1m0s"},
                   kHeading + "[WARN] Pre-flight skipped: kubectl timed out after 1m0s\n",
                   "",
                   {kNamespaceQuery, kDryRun, kApply}}),
    [](const auto& info) { return std::string(info.param.name); });

class PlatformTest : public PreflightTest {};

TEST_F(PlatformTest, NamesWhatThePlatformNeeds) {
  runner.On(kNamespaceQuery, Ok(kEnforcesBaseline));
  answers
      ["kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
       "--dry-run=server -f DIR/k8s-agent.yaml"] = Ok("");
  apiVersions = Ok("apps/v1\nsecurity.openshift.io/v1\nv1\n");
  fargateNodes = Ok("node/fargate-ip-10-0-1-5\nnode/fargate-ip-10-0-2-7\n");
  // Both commands reach the cluster of this run.
  runner.printed = {"/home/a b/kc", "staging"};

  ASSERT_TRUE(installer.Deploy({}).has_value());

  EXPECT_THAT(
      out.out,
      ::testing::HasSubstr(
          kHeading +
          "  - the cluster enforces security context constraints: the agent's service\n"
          "    account needs the privileged one:\n"
          "    oc --kubeconfig '/home/a b/kc' --context staging adm policy add-scc-to-user "
          "privileged -z zdr-k8s-agent -n zandrel-collector-agent,\n"
          "    or with kubectl alone:\n"
          "    kubectl --kubeconfig '/home/a b/kc' --context staging create clusterrolebinding "
          "zdr-k8s-agent-scc --clusterrole=system:openshift:scc:privileged "
          "--serviceaccount=zandrel-collector-agent:zdr-k8s-agent\n"
          "  - 2 nodes labelled eks.amazonaws.com/compute-type=fargate get no per-node\n"
          "    agent: fargate-ip-10-0-1-5, fargate-ip-10-0-2-7\n"
          "Applying Kubernetes manifests...\n"));
}

// However many the cluster names: ten PodSecurity lines and a count, one line of nodes.
TEST_F(PlatformTest, FindingsAreBounded) {
  runner.On(kNamespaceQuery, Ok("namespace/zandrel-collector-agent\n"));
  std::string warnings;
  for (int i = 0; i < 10000; ++i)
    warnings +=
        "Warning: would violate PodSecurity \"restricted:latest\": w" + std::to_string(i) + "\n";
  answers
      ["kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
       "--dry-run=server -f DIR/k8s-agent.yaml"] = Ok(warnings);
  std::string nodes;
  for (int i = 0; i < 20000; ++i) nodes += "node/fargate-" + std::to_string(i) + "\n";
  fargateNodes = Ok(nodes);

  ASSERT_TRUE(installer.Deploy({}).has_value());

  std::string lines;
  for (int i = 0; i < 10; ++i)
    lines += "  - would violate PodSecurity \"restricted:latest\": w" + std::to_string(i) +
             ": the namespace's\n"
             "    PodSecurity level refuses the agent's host access:\n"
             "    kubectl label namespace zandrel-collector-agent "
             "pod-security.kubernetes.io/enforce=privileged --overwrite\n";
  EXPECT_THAT(
      out.out,
      ::testing::HasSubstr(
          kHeading + lines +
          "  - (and 9990 more PodSecurity findings)\n"
          "  - 20000 nodes labelled eks.amazonaws.com/compute-type=fargate get no per-node\n"
          "    agent: fargate-0, fargate-1, fargate-2, fargate-3, fargate-4, ...\n"
          "Applying Kubernetes manifests...\n"));
}

// Pods refused by admission never exist: once the pre-flight foresaw the refusal, the first read
// of the controller's event settles it, 5 s after the phase starts.
TEST_F(PlatformTest, ForeseenPodSecurityRefusalEndsTheWaitAtTheFirstRead) {
  runner.On(kNamespaceQuery, Ok(kEnforcesBaseline));
  answers
      ["kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
       "--dry-run=server -f DIR/k8s-agent.yaml"] =
          Ok("Warning: would violate PodSecurity \"baseline:latest\": host namespaces\n");
  daemonSet = Ok("1 1 2 2 0");
  const std::string data = ZKA_TESTDATA;
  for (const std::string& key : {testsupport::kPodsRead, testsupport::kNodesRead})
    runner.On(key, Ok(""));
  runner.On(testsupport::kWarningEvents,
            Ok(testsupport::EventLines(testsupport::ReadFile(data + "/events_podsecurity.json"))));

  auto result = installer.Deploy({});

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, AgentState::kNotRunning);
  EXPECT_THAT(out.out, ::testing::HasSubstr(
                           "Waiting for DaemonSet to be ready...\n.\nDaemonSet not ready: 0/2 "
                           "pods after 5s: a definite failure was found\n\n====="));
  EXPECT_THAT(out.out, ::testing::Not(::testing::HasSubstr("Waiting for cluster-agent")));
  EXPECT_EQ(sleeper.count, 1);
}

}  // namespace
}  // namespace installer

namespace installer {
namespace {

class HostileRefusalTest : public PreflightTest {};

// Cluster text put in a hint is never read again as a slot, and is escaped and cut; a refusal
// is shown whole up to 2,063 bytes and cut at 2,000 beyond.
TEST_F(HostileRefusalTest, IsFilledInOnePassEscapedAndCut) {
  std::string slots;
  for (int i = 0; i < 50000; ++i) slots += "{resource}";
  struct Case {
    std::string message, error;
  };
  const std::string forbidden = "roles is forbidden: User \"dev\" cannot ";
  const std::string whole(2063 - 3, 'w');
  const std::string hostile = forbidden + slots + " resource \"\x1b[2Jroles\" here";
  const Case cases[] = {
      {hostile, "the cluster refuses the manifest: " + text::ShowSafely(hostile, 2000) +
                    "\n  Hint: you may not " + text::ShowSafely(slots, 120) +
                    " \\x1b[2Jroles: run as a cluster administrator"},
      {"is forbidden: User x " + whole.substr(21),
       "the cluster refuses the manifest: is forbidden: User x " + whole.substr(21) +
           "\n  Hint: you may not create the agent's objects: run as a cluster administrator"},
      {"admission webhook \"v\" denied the request: \xe2\x80\xae" + std::string(400, 'r'),
       "the cluster refuses the manifest: admission webhook \"v\" denied the request: \\u202e" +
           std::string(400, 'r') +
           "\n  Hint: an admission policy of the cluster refuses the "
           "agent: \\u202e" +
           std::string(297, 'r') + " ... (103 more bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    runner.On(kNamespaceQuery, Ok("namespace/zandrel-collector-agent\n"));
    answers
        ["kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
         "--dry-run=server -f DIR/k8s-agent.yaml"] = {c.message + "\n", "exit status 1"};
    auto result = installer.Deploy({});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    const std::string& message = result.error().message;
    EXPECT_LE(message.size() - message.find("\n  Hint: "), 401u);
  }
}

TEST_F(HostileRefusalTest, TheNamespaceOfAFirstPreflightIsUndoneOnASignalUntilItEnds) {
  runner.On(kNamespaceQuery, Ok(""));
  answers
      ["kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
       "--dry-run=server -f DIR/k8s-agent.yaml"] = Ok("");
  ASSERT_TRUE(installer.Deploy({}).has_value());
  EXPECT_EQ(runner.onSignal,
            (std::vector<std::string>{
                "run: kubectl delete namespace zandrel-collector-agent --ignore-not-found "
                "--wait=false",
                "say: [WARN] Interrupted before anything was applied; the namespace\n"
                "  zandrel-collector-agent the pre-flight made is removed again\n",
                "run: ", "say: [WARN] Interrupted before anything was applied\n",
                "say: [WARN] Interrupted: the agent may be partly installed; remove it with:\n"
                "  zandrel-k8s-agent --uninstall\n",
                "say: [WARN] Interrupted: the agent is applied and still rolling out: check it "
                "with\n  zandrel-k8s-agent --status, or remove it with zandrel-k8s-agent "
                "--uninstall\n",
                "say: [WARN] Interrupted: the agent is applied and ready; the data check did not\n"
                "  finish: check it with zandrel-k8s-agent --status\n"}));
}

// A re-run right after a refusal whose clean-up is still deleting the namespace: the namespace
// lifecycle refuses everything in it. The tool waits for its own namespace to go, then goes on
// as a first install; another namespace, or one that stays, is named as the cause.
TEST_F(HostileRefusalTest, ANamespaceStillBeingDeletedIsNamedAndTheAgentsOwnIsWaitedFor) {
  const std::string gone =
      "kubectl get namespace zandrel-collector-agent --ignore-not-found -o name";
  const auto refusal = [](const std::string& ns) {
    return Reply{
        "Error from server (Forbidden): error when creating \"DIR/k8s-agent.yaml\": "
        "serviceaccounts \"zdr-k8s-agent\" is forbidden: unable to create new content "
        "in namespace " +
            ns + " because it is being terminated\n",
        "exit status 1"};
  };
  struct Case {
    std::string name;
    std::string refusedIn;
    int readsStillThere;  // of the wait's reads
    std::string printed;  // after the summary, up to the apply
    std::string error;
  };
  const std::string heading = "Checking the cluster before applying...\n";
  const std::string waiting =
      "The namespace zandrel-collector-agent is still being deleted: waiting for it to go (at "
      "most 60s)\n";
  const std::vector<Case> cases = {
      {"gone after two reads", "zandrel-collector-agent", 2, heading + waiting + "..\n" + heading,
       ""},
      {"another namespace", "kube-system", 0, heading,
       "the cluster refuses the manifest: the namespace kube-system is still being deleted"},
      {"still there", "zandrel-collector-agent", 1000,
       heading + waiting + std::string(30, '.') + "\n",
       "the namespace zandrel-collector-agent is still being deleted after 60s: run again once it "
       "is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::InstallerHarness h;
    h.config = config;
    FakeRunner& runner = h.runner;
    runner.On(testsupport::kDeploymentQuery, Ok("1 1 1 1"));
    runner.On(kNamespaceQuery, Ok(NamespaceRead("{}")));
    for (int i = 0; i < std::min(c.readsStillThere, 40); ++i)
      runner.On(gone, Ok("namespace/zandrel-collector-agent\n"));
    if (c.readsStillThere < 40) runner.On(gone, Ok(""));
    int dryRuns = 0;
    runner.Intercept(
        [&](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
          const std::string key = testsupport::KubectlKey(args);
          if (key == kApiVersions) return apiVersions;
          if (key == testsupport::kDaemonSetQuery) return daemonSet;
          if (key == kFargateNodes) return fargateNodes;
          if (key.find("--dry-run=server") != std::string::npos)
            return ++dryRuns == 1 ? refusal(c.refusedIn) : Ok("");
          if (key.find("/k8s-deploy-") != std::string::npos) return Ok("");
          return std::nullopt;
        });

    auto result = h.installer.Deploy({});

    const std::string& out = h.out.out;
    const std::string summaryEnd = "  Cluster Name: prod\n\n";
    const size_t from = out.find(summaryEnd) + summaryEnd.size();
    const size_t to = out.find("Applying Kubernetes manifests...\n");
    EXPECT_EQ(out.substr(from, to == std::string::npos ? to : to - from), c.printed);
    EXPECT_EQ(result.has_value() ? "" : result.error().message, c.error);
    EXPECT_LE(h.sleeper.total, std::chrono::seconds(60));
    // Once gone, the namespace is made again, as on a first install.
    const bool made = std::any_of(runner.calls.begin(), runner.calls.end(), [](const auto& call) {
      return call.starts_with("& kubectl apply --server-side ") && call.ends_with("/namespace.yaml");
    });
    EXPECT_EQ(made, c.error.empty());
  }
}

}  // namespace
}  // namespace installer
