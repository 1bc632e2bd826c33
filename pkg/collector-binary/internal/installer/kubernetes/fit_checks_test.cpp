#include "installer/kubernetes/fit_checks.hpp"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/installer_harness.hpp"
#include "testsupport/kubectl_keys.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::Ok;

const std::string kNamespaceQuery =
    "kubectl get namespace zandrel-collector-agent --ignore-not-found -o "
    "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}{\"\\t\"}{.metadata.annotations}";
const std::string kApplyNamespace =
    "& kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts -f "
    "DIR/namespace.yaml";
const std::string kDryRun =
    "& kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts "
    "--dry-run=server -f DIR/k8s-agent.yaml";
const std::string kApiVersions = "kubectl api-versions";
const std::string kFargateNodes =
    "kubectl get nodes -l eks.amazonaws.com/compute-type=fargate -o name";
const std::string kDeleteNamespace =
    "& kubectl delete namespace zandrel-collector-agent --ignore-not-found --wait=false";
const std::string kApply =
    "> kubectl apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts -f "
    "DIR/k8s-agent.yaml";
const std::string kSecretQuery =
    "kubectl get secret pull -n zandrel-collector-agent --ignore-not-found -o jsonpath={.type}";
const std::string kPriorityQuery = "kubectl get priorityclass high --ignore-not-found -o name";
// Ends in the server "reg.corp:5000" because the registry of kPull, "reg.corp:5000/hub", loses its
// path in the hint.
const std::string kPullSecretHint =
    "\n  Hint: create it, then run again (the namespace zandrel-collector-agent is kept for it): "
    "kubectl create secret docker-registry pull -n zandrel-collector-agent "
    "--docker-server=reg.corp:5000 --docker-username=USER --docker-password=PASSWORD";

// What one run is given and what must come of it. The replies and the expected runs have to agree:
// a case that sets secretType also lists kSecretQuery in runs.
struct FitCase {
  const char* name;
  AgentSettings settings;
  // Decides what the namespace query answers, and whether applying the namespace is expected
  // before the dry run.
  bool firstInstall;
  std::optional<Reply> secretType, priorityClass;  // unset: not asked for
  std::string error;                               // "" when the run goes on to the apply
  std::vector<std::string> runs;                   // after the pre-flight's own, up to the apply
};

// The harness supplies config, runner and installer; the constructor fills in what the cases have
// in common, and the test body adds the rest before it calls Deploy.
class FitChecksTest : public ::testing::TestWithParam<FitCase>,
                      protected testsupport::InstallerHarness {
 protected:
  FitChecksTest() {
    config.GatewayIP = "10.1.2.3:8443";
    config.OrganizationalUnit = "ou-7";
    config.ClusterName = "prod";
    config.GatewayToken = "given-token";
    runner.On(kApiVersions, Ok("apps/v1\nv1\n"));
    runner.On(kFargateNodes, Ok(""));
    runner.On(testsupport::kDaemonSetQuery, Ok("1 1 1 1 1"));
    runner.On(testsupport::kDeploymentQuery, Ok("1 1 1 1"));
    for (const std::string& key : {testsupport::kDaemonSetListing, testsupport::kDeploymentListing,
                                   testsupport::kPodListing})
      runner.On(key, Ok(""));
    // The private folder's runs all succeed; the dry run prints nothing of note.
    runner.Intercept(
        [](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
          // A path inside the private folder marks the run as one of its own. Other runs get
          // nullopt here, which leaves them to the replies set by key.
          for (const std::string& arg : args)
            if (arg.find("/k8s-deploy-") != std::string::npos) return Ok("");
          return std::nullopt;
        });
  }

  // The runs with the private folder named DIR, up to the apply.
  std::vector<std::string> RunsUpToApply() const {
    std::vector<std::string> runs;
    for (std::string call : runner.calls) {
      // Starting the search at + 5 steps over "/tmp/", so the slash found is the one that ends the
      // folder's name: "/tmp/k8s-deploy-1/namespace.yaml" becomes "DIR/namespace.yaml". The loop
      // works on a copy, so the runner's own list keeps the real path.
      if (size_t at = call.find("/tmp/k8s-deploy-"); at != std::string::npos)
        call.replace(at, call.find('/', at + 5) - at, "DIR");
      runs.push_back(call);
      // What follows the apply is not compared. A refused run has no apply, so its list goes to
      // the end and also shows any clean-up, such as the deletion of the namespace.
      if (call == kApply) break;
    }
    return runs;
  }
};

// Each case must give both the expected message and the expected commands; the message alone would
// not show a query made without need or a namespace wrongly deleted.
TEST_P(FitChecksTest, RefusesWhatTheSettingsNeedAndTheClusterLacks) {
  const FitCase& c = GetParam();
  config.Settings = c.settings;
  // An empty answer means that the namespace does not exist yet. The other reply has the form the
  // query asks for: the name, a tab, then the labels.
  runner.On(kNamespaceQuery, Ok(c.firstInstall ? "" : "zandrel-collector-agent\t{}"));
  if (c.secretType) runner.On(kSecretQuery, *c.secretType);
  if (c.priorityClass) runner.On(kPriorityQuery, *c.priorityClass);

  config.DataCheck = Check::kSkip;
  auto result = installer.Deploy({});

  if (c.error.empty()) {
    // The streamed message is evaluated only when the expectation fails, which is when the result
    // does hold an error.
    EXPECT_TRUE(result.has_value()) << result.error().message;
  } else {
    // Has to be an ASSERT, because the next line reads an error that a successful result does not
    // have.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
  // Builds the common beginning, then adds the case's own runs. PullSecretMissing expects the
  // namespace query, the namespace apply, the dry run, the two cluster queries and the Secret
  // query, with neither an apply nor a deletion after it.
  std::vector<std::string> runs = {kNamespaceQuery};
  if (c.firstInstall) runs.push_back(kApplyNamespace);
  runs.insert(runs.end(), {kDryRun, kApiVersions, kFargateNodes});
  runs.insert(runs.end(), c.runs.begin(), c.runs.end());
  EXPECT_EQ(RunsUpToApply(), runs);
}

const AgentSettings kPull{.imageRegistry = "reg.corp:5000/hub", .imagePullSecret = "pull"};

// The last argument names each case after its name field, so those names must be unique and hold
// nothing but letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Fit, FitChecksTest,
    ::testing::Values(
        FitCase{"NothingToCheck", {}, true, {}, {}, "", {kApply}},
        // The namespace this run made stays, so that the Secret can be made in it.
        FitCase{"PullSecretMissing",
                kPull,
                true,
                Ok(""),
                {},
                "the image pull secret \"pull\" is not in the namespace zandrel-collector-agent" +
                    kPullSecretHint,
                {kSecretQuery}},
        FitCase{"PullSecretOfAnotherType",
                kPull,
                false,
                Ok("Opaque"),
                {},
                "the image pull secret \"pull\" has the type Opaque, not "
                "kubernetes.io/dockerconfigjson\n  Hint: delete it and create it again, then run "
                "again: kubectl delete secret pull -n zandrel-collector-agent; kubectl create "
                "secret docker-registry pull -n zandrel-collector-agent "
                "--docker-server=reg.corp:5000 --docker-username=USER --docker-password=PASSWORD",
                {kSecretQuery}},
        FitCase{"PullSecretThere",
                {.imagePullSecret = "pull"},
                false,
                Ok("kubernetes.io/dockerconfigjson"),
                {},
                "",
                {kSecretQuery, kApply}},
        // Unlike the Secret, a missing class is not made in the namespace: it goes again.
        FitCase{"PriorityClassMissing",
                {.priorityClass = "high"},
                true,
                {},
                Ok(""),
                "the priority class \"high\" does not exist in the cluster\n  Hint: create it, or "
                "give --priority-class system-node-critical (always there)",
                {kPriorityQuery, kDeleteNamespace}},
        FitCase{"PriorityClassThere",
                {.priorityClass = "high"},
                false,
                {},
                Ok("priorityclass.scheduling.k8s.io/high\n"),
                "",
                {kPriorityQuery, kApply}},
        FitCase{"SystemPriorityClassNeedsNoQuery",
                {.priorityClass = "system-node-critical"},
                false,
                {},
                {},
                "",
                {kApply}},
        FitCase{"UnreadableSecretStops",
                {.imagePullSecret = "pull"},
                false,
                Reply{"", "exit status 1"},
                {},
                "cannot read the image pull secret \"pull\": exit status 1",
                {kSecretQuery}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a pre-flight there is no check at all.
TEST(FitChecksSkipped, WithoutThePreflightNothingIsAsked) {
  // Uses a harness of its own, as this test takes no parameter and needs none of the query replies
  // that the fixture scripts.
  testsupport::InstallerHarness h;
  h.config.GatewayIP = "10.1.2.3:8443";
  h.config.OrganizationalUnit = "ou-7";
  h.config.ClusterName = "prod";
  h.config.GatewayToken = "given-token";
  h.config.Preflight = Check::kSkip;
  // Both settings are filled in, so either check, if it ran, would leave its query among the
  // calls.
  h.config.Settings = {.imagePullSecret = "pull", .priorityClass = "high"};
  h.runner.Intercept(
      [](const std::string&, const std::vector<std::string>& args) -> std::optional<Reply> {
        for (const std::string& arg : args)
          if (arg.find("/k8s-deploy-") != std::string::npos) return Ok("");
        return std::nullopt;
      });
  h.config.DataCheck = Check::kSkip;
  (void)h.installer.Deploy({});
  // Looks for fragments of the two queries instead of comparing the whole list, so other commands
  // of the run may change freely. Deploy's result is ignored above, since only the questions asked
  // matter here.
  for (const std::string& call : h.runner.calls) {
    EXPECT_EQ(call.find("secret pull"), std::string::npos) << call;
    EXPECT_EQ(call.find("priorityclass"), std::string::npos) << call;
  }
}

// Without a registry the placeholder SERVER stands unquoted. With "[::1]:5000/hub" the path is cut
// off first, and what remains is quoted because a shell would treat the brackets as a pattern.
TEST(PullSecretCommand, NamesTheRegistryHostAndQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(PullSecretCommand("pull", ""),
            "kubectl create secret docker-registry pull -n zandrel-collector-agent "
            "--docker-server=SERVER --docker-username=USER --docker-password=PASSWORD");
  EXPECT_EQ(PullSecretCommand("pull", "[::1]:5000/hub"),
            "kubectl create secret docker-registry pull -n zandrel-collector-agent "
            "--docker-server='[::1]:5000' --docker-username=USER --docker-password=PASSWORD");
}

}  // namespace
}  // namespace installer
