// The gateway token's life as the built tool sees it with the fake kubectl: an expiry read from
// the token itself, and a token the operator's own Secret holds.
#include <gmock/gmock.h>

#include <chrono>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"
#include "installer/token/token_expiry.hpp"
#include "testsupport/jwt.hpp"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::Base64;

// A JWT whose "exp" lies the given time from now, and what the tool says of that moment. Half a
// day more keeps the count of days the same while the run starts.
struct Expiring {
  // The second string is what the tool is expected to print for the expiry: the time, then a space
  // and the distance, such as "(in 3 days)". Tests that need the time alone cut it at the first
  // space.
  std::string token, moment;
};
Expiring ExpiringIn(std::chrono::hours from) {
  // The clock is read once, so the expiry and the distance are counted from the same instant. For
  // 3 days the token ends 72 + 12 = 84 hours from now, and the tool, which reads its own clock a
  // little later, still counts 3 days.
  const auto now = std::chrono::system_clock::now();
  // The "exp" claim is written as whole seconds, so the moment is cut to seconds before it is both
  // encoded and described. Otherwise the text could be worked out from a slightly later time than
  // the token carries.
  const auto exp = std::chrono::floor<std::chrono::seconds>(now + from + std::chrono::hours(12));
  const std::string payload = "{\"exp\":" + std::to_string(exp.time_since_epoch().count()) + "}";
  return {testsupport::Jwt(payload), installer::MomentAndDistance(exp, now)};
}

// These arguments name no token on purpose: each test adds its own source, be it --token,
// --token-secret or the environment.
const std::vector<std::string> kInstall = {"--gateway", "gw.example:8443", "--ou",
                                           "u1",        "--cluster-name",  "prod"};

// Builds the Secret answers for the fake kubectl. Its Applied(calls) hides the base class's
// Applied(), which gives the applied text, so the tests write E2ETest::Applied() in full when they
// mean that one.
class TokenLifeTest : public E2ETest {
 protected:
  // The fake's answer to the read of Secret vault: its data, as kubectl's jsonpath prints it.
  std::string SecretFile(const std::string& data) {
    // The number gives each answer a file of its own. A table of cases writes all its files before
    // the first run starts, so with one shared name the cases would not keep separate contents.
    return scratch.Write("vault-" + std::to_string(++files_) + ".txt",
                         "vault\n" + data + "\n2026-01-05T08:00:00Z\n");
  }
  int files_ = 0;
  // The verb is looked for in the first argument, where it stands in runs such as these that give
  // no --context. A call without arguments is passed over before args[0] is read.
  bool Applied(const std::vector<KubectlCall>& calls) {
    for (const KubectlCall& call : calls)
      if (!call.args.empty() && call.args[0] == "apply") return true;
    return false;
  }
};

TEST_F(TokenLifeTest, AGivenTokenThatCannotBeUsedStopsBeforeAnyChange) {
  const Expiring expired = ExpiringIn(-std::chrono::hours(24 * 417));
  // The start of validity lies 60 hours ahead. Its exact text is not kept, so the expected message
  // for this case ends at "before ".
  const std::string notYet =
      testsupport::Jwt("{\"nbf\":" +
                       std::to_string(std::chrono::floor<std::chrono::seconds>(
                                          std::chrono::system_clock::now() + std::chrono::hours(60))
                                          .time_since_epoch()
                                          .count()) +
                       "}");
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string stop;
  } cases[] = {
      {{"--token", expired.token}, {}, "the gateway token expired at " + expired.moment},
      {{},
       {{"ZANDREL_GATEWAY_TOKEN", expired.token}},
       "the gateway token expired at " + expired.moment},
      {{"--token", notYet}, {}, "the gateway token is not valid before "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = kInstall;
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The record of calls goes on growing from case to case, so only the difference between the
    // two counts belongs to this run.
    const size_t before = Calls().size();
    auto result = Run(args, c.vars);
    // A token refused by its own claims ends with 2, as a wrong option does. A token Secret that
    // fails its check in the cluster ends with 1.
    EXPECT_EQ(result.exitCode, 2) << c.stop;
    EXPECT_THAT(Unwrapped(result.err), testing::StartsWith("[ERROR] Deployment failed: " + c.stop));
    EXPECT_THAT(result.err, EndsWith(": get a new one\n"));
    // The token to look for is the variable's value when the case has no arguments, and otherwise
    // the word after --token.
    EXPECT_THAT(result.out + result.err,
                Not(HasSubstr(c.args.empty() ? c.vars[0].second : c.args[1])));
    // Only the kubeconfig was read.
    EXPECT_EQ(Calls().size() - before, 1u) << c.stop;
  }
}

TEST_F(TokenLifeTest, ATokenAboutToExpireIsWarnedAboutAndItsExpiryRecorded) {
  const Expiring soon = ExpiringIn(std::chrono::hours(24 * 3));
  std::vector<std::string> args = kInstall;
  args.insert(args.end(), {"--token", soon.token});
  auto result = Run(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Putting kFakeCluster in front also fixes the place of the warning: it must follow the cluster
  // text directly on standard output.
  EXPECT_THAT(result.out, HasSubstr(kFakeCluster + "[WARN] The gateway token expires at " +
                                    soon.moment + "\n"));
  // This checks the test's own helper: 84 hours must read as 3 days, or the comparison above would
  // prove little.
  EXPECT_THAT(soon.moment, HasSubstr("(in 3 days)"));
  const std::string recorded = "agent.zandrel.io/token-expires-at: \"" +
                               soon.moment.substr(0, soon.moment.find(' ')) + "\"\n";
  // On both workloads.
  const std::string applied = E2ETest::Applied();
  // Searching from both ends gives two different positions only if the text occurs at least twice.
  // One occurrence gives the same position both times, and so does none, since both searches then
  // return npos.
  EXPECT_NE(applied.find(recorded), applied.rfind(recorded));
  EXPECT_NE(applied.find(recorded), std::string::npos);

  // An opaque token has no expiry the tool can read, and no word is said of it.
  args.back() = "opaque-token-1234";
  // The token's value was the last argument added, so this run differs from the first only in the
  // token.
  result = Run(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr("expires")));
  EXPECT_THAT(E2ETest::Applied(), HasSubstr("agent.zandrel.io/token-expires-at: \"unknown\"\n"));
}

TEST_F(TokenLifeTest, ATokenSecretIsCheckedBeforeAnythingIsApplied) {
  const Expiring expired = ExpiringIn(-std::chrono::hours(24 * 417));
  // Two of the hints below contain this command. FILE is literal text in the hint and not a path
  // filled in by the tool.
  const std::string create =
      "kubectl create secret generic vault -n zandrel-collector-agent --from-file=gw=FILE";
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string line;
  } cases[] = {
      {"first install",
       {{"FAKE_FIRST_INSTALL", "1"}},
       "Secret vault not found: the namespace zandrel-collector-agent does not exist, and it "
       "must, with the Secret in it, before the install\n  Hint: kubectl create namespace "
       "zandrel-collector-agent; " +
           create + "; then run again"},
      {"no Secret",
       {},
       "Secret vault not found in the namespace zandrel-collector-agent\n  Hint: " + create +
           "; then run again"},
      {"no key",
       {{"FAKE_TOKEN_SECRET", SecretFile(R"({"token":"dG9r"})")}},
       "Secret vault has no key gw\n  Hint: kubectl edit secret vault -n zandrel-collector-agent, "
       "or give --token-secret vault:KEY with the key that holds the token"},
      {"empty",
       {{"FAKE_TOKEN_SECRET", SecretFile(R"({"gw":""})")}},
       "Secret vault holds an empty gw: the gateway refuses an empty token"},
      {"expired",
       {{"FAKE_TOKEN_SECRET", SecretFile("{\"gw\":\"" + Base64(expired.token, false) + "\"}")}},
       "the token in Secret vault expired at " + expired.moment + ": put a new one in it"},
  };
  // The variables alone set the state of the cluster, while the arguments stay the same. With no
  // FAKE_TOKEN_SECRET the fake has the namespace but no Secret vault, which is the second case.
  for (const auto& c : cases) {
    std::vector<std::string> args = kInstall;
    args.insert(args.end(), {"--token-secret", "vault:gw"});
    auto result = Run(args, c.vars);
    EXPECT_EQ(result.exitCode, 1) << c.name;
    // The expected text passes through ScreenLines as well, so that it is wrapped at the same
    // places as the tool's own.
    EXPECT_THAT(result.err,
                EndsWith(installer::ScreenLines("[ERROR] Deployment failed: " + c.line + "\n")))
        << c.name;
    EXPECT_FALSE(Applied(Calls())) << c.name;
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(expired.token)));
  }
}

TEST_F(TokenLifeTest, ATokenSecretIsReferencedAndKeptAtTheUninstall) {
  const Expiring far = ExpiringIn(std::chrono::hours(24 * 40));
  std::vector<std::string> args = kInstall;
  args.insert(args.end(), {"--token-secret", "vault:gw"});
  auto result = Run(
      args, {{"FAKE_TOKEN_SECRET", SecretFile("{\"gw\":\"" + Base64(far.token, false) + "\"}")}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(far.token)));
  const std::string applied = E2ETest::Applied();
  EXPECT_THAT(applied, Not(HasSubstr("kind: Secret")));
  // The leading spaces are part of the match, since depth is what nests the reference in YAML.
  EXPECT_THAT(applied, HasSubstr("                secretKeyRef:\n"
                                 "                  name: \"vault\"\n"
                                 "                  key: \"gw\"\n"));
  // The setting is JSON inside a quoted YAML string, hence the escaped quotes. The record handed
  // to the uninstall further down carries the same setting.
  EXPECT_THAT(applied,
              HasSubstr("agent.zandrel.io/settings: \"{\\\"token-secret\\\":\\\"vault:gw\\\"}\""));
  EXPECT_THAT(applied, Not(HasSubstr(far.token)));
  // The report's own line for removing the agent leaves the namespace and the Secret.
  EXPECT_THAT(
      result.out,
      HasSubstr("    kubectl delete daemonset/zdr-k8s-agent deployment/zdr-k8s-cluster-agent "
                "configmap/zdr-k8s-agent-config configmap/zdr-k8s-cluster-agent-config "
                "serviceaccount/zdr-k8s-agent secret/zdr-k8s-agent-token -n "
                "zandrel-collector-agent --ignore-not-found\n"));

  // The record names the Secret; the uninstall deletes the agent's objects one by one.
  const std::string record = scratch.Write(
      "installed.txt",
      "{\"agent.zandrel.io/settings\":\"{\\\"token-secret\\\":\\\"vault:gw\\\"}\"}\n[]\n{}\n");
  // No --token-secret is given here. The uninstall can learn that vault belongs to the operator
  // only from the settings in the record.
  result = Run({"--uninstall"}, {{"FAKE_INSTALLED", record}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, EndsWith("Kept: Secret vault, owned by you, and namespace "
                                   "zandrel-collector-agent, which holds it\n"
                                   "[INFO] K8s cluster agent removed\n"));
  auto calls = Calls();
  // Without two calls, size() - 2 would wrap round to a huge index, so the test must stop here.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].args,
            (std::vector<std::string>{
                "delete", "daemonset/zdr-k8s-agent", "deployment/zdr-k8s-cluster-agent",
                "configmap/zdr-k8s-agent-config", "configmap/zdr-k8s-cluster-agent-config",
                "serviceaccount/zdr-k8s-agent", "secret/zdr-k8s-agent-token", "-n",
                "zandrel-collector-agent", "--ignore-not-found"}));
  // Deleting a namespace deletes the Secrets in it, so this call, right for an install without an
  // operator's Secret, would take vault away too.
  for (const KubectlCall& call : calls)
    EXPECT_NE(call.args, (std::vector<std::string>{"delete", "namespace", "zandrel-collector-agent",
                                                   "--ignore-not-found"}));
}

// The token read from the operator's Secret is one of the run's secrets from then on: a refusal
// that echoes it shows it redacted.
TEST_F(TokenLifeTest, ATokenReadFromTheSecretIsRedactedWhereTheClusterEchoesIt) {
  const Expiring far = ExpiringIn(std::chrono::hours(24 * 40));
  std::vector<std::string> args = kInstall;
  args.insert(args.end(), {"--token-secret", "vault:gw"});
  // The token is not given to the tool as an option. It must decode the value from the Secret and
  // count it as secret before the dry run's refusal is printed, or the echo would show it.
  auto result =
      Run(args, {{"FAKE_TOKEN_SECRET", SecretFile("{\"gw\":\"" + Base64(far.token, false) + "\"}")},
                 {"FAKE_DRY_RUN_REFUSAL",
                  "Error from server (Forbidden): admission webhook "
                  "\"audit.corp\" denied the request: bearer " +
                      far.token}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("[REDACTED]"));
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(far.token)));
}

// A dry run renders what the install would apply; a Secret it cannot read only warns.
TEST_F(TokenLifeTest, ADryRunReadsTheTokenSecretAndWarnsWithoutIt) {
  const Expiring far = ExpiringIn(std::chrono::hours(24 * 40));
  std::vector<std::string> args = kInstall;
  args.insert(args.end(), {"--token-secret", "vault:gw", "--dry-run"});
  auto result = Run(
      args, {{"FAKE_TOKEN_SECRET", SecretFile("{\"gw\":\"" + Base64(far.token, false) + "\"}")}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("agent.zandrel.io/token-expires-at: \"" +
                                    far.moment.substr(0, far.moment.find(' ')) + "\"\n"));
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(far.token)));

  // The same arguments run again, now with no Secret in the fake. A real install stops with 1 in
  // this state, while the dry run ends with 0 and records the expiry as "unknown".
  result = Run(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr(installer::ScreenLines(
                              "[WARN] Could not read the token Secret: Secret vault not "
                              "found in the namespace zandrel-collector-agent\n")));
  EXPECT_THAT(result.out, HasSubstr("agent.zandrel.io/token-expires-at: \"unknown\"\n"));
}

}  // namespace
}  // namespace e2e
