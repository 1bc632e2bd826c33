#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"
#include "installer/token/token_expiry.hpp"
#include "testsupport/tls_server.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char kReturnedToken[] = "eyJhbGciOiJSUzI1NiJ9.gateway-issued.sig";

class TokenE2ETest : public E2ETest {
 protected:
  TokenE2ETest() {
    caFile = scratch.Write("ca.pem", ca.certificatePem());
    server.emplace(ca.Issue({}, {"127.0.0.1"}),
                   [this](const testsupport::RecordedRequest&) { return reply; });
  }

  testsupport::ProcessResult RunExchange(
      std::vector<std::string> extra = {},
      std::vector<std::pair<std::string, std::string>> vars = {}) {
    std::vector<std::string> args = {"--gateway",    server->address(), "--ou",
                                     "u1",           "--cluster-name",  "prod",
                                     "--api-key-id", "agent-key",       "--api-key-secret",
                                     "s<e>c&r\"et"};
    args.insert(args.end(), extra.begin(), extra.end());
    vars.insert(vars.end(), {{"SSL_CERT_FILE", caFile},
                             {"SSL_CERT_DIR", ""},
                             {"HTTPS_PROXY", ""},
                             {"https_proxy", ""}});
    return Run(args, vars);
  }

  testsupport::TestCa ca;
  std::string caFile;
  testsupport::ScriptedReply reply =
      testsupport::Reply(200, std::string(R"({"token":")") + kReturnedToken + "\"}");
  std::optional<testsupport::TestHttpsServer> server;
};

// The gateway's own token has expired (a clock gone wrong there, or a key's lifetime at its
// end): nothing is applied, and the run says so as a failure, not as the operator's mistake.
TEST_F(TokenE2ETest, AnExpiredExchangedTokenStopsTheRun) {
  const std::string expired = "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2ln";
  reply = testsupport::Reply(200, R"({"token":")" + expired + "\"}");
  auto result = RunExchange();
  EXPECT_EQ(result.exitCode, 1);
  const std::string moment = installer::MomentAndDistance(
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)),
      std::chrono::system_clock::now());
  EXPECT_THAT(
      result.err,
      testing::EndsWith(installer::ScreenLines(
          "[ERROR] Deployment failed: the gateway returned an expired token: it expired at " +
          moment + "\n")));
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(expired)));
  for (const auto& call : Calls()) EXPECT_NE(call.args.front(), "apply");
}

TEST_F(TokenE2ETest, ExchangedTokenIsAppliedAndNeverShown) {
  auto result = RunExchange();
  ASSERT_EQ(result.exitCode, 0) << result.err;

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/velquor/v1/api-keys/token");
  EXPECT_EQ(requests[0].body,
            R"({"client_id":"agent-key","client_secret":"s\u003ce\u003ec\u0026r\"et"})");

  // The exchange comes first, right after the banner and the cluster's name: the summary shows
  // the settled inputs.
  EXPECT_THAT(result.out, HasSubstr("=\n\n" + kFakeCluster +
                                    "Exchanging API key for gateway token...\n"
                                    "Gateway token obtained successfully\n"
                                    "Deploying OTel Collector DaemonSet...\n"));
  EXPECT_THAT(result.out, HasSubstr("  Cluster Name: prod\n\n"
                                    "Checking the cluster before applying...\n"
                                    "Applying Kubernetes manifests...\n"));
  EXPECT_THAT(Applied(), HasSubstr(std::string("token: \"") + kReturnedToken + "\"\n"));
  for (const std::string& secret : {std::string(kReturnedToken), std::string("s<e>c&r")}) {
    EXPECT_THAT(result.out, Not(HasSubstr(secret)));
    EXPECT_THAT(result.err, Not(HasSubstr(secret)));
  }
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

TEST_F(TokenE2ETest, RefusedKeyEndsTheRunBeforeAnythingIsApplied) {
  reply = testsupport::Reply(403, "api key revoked\n");
  auto result = RunExchange();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            installer::ScreenLines(
                "[ERROR] Deployment failed: failed to exchange API key for token: token exchange "
                "returned 403: api key revoked\\n\n"));
  EXPECT_THAT(result.out, testing::EndsWith("Exchanging API key for gateway token...\n"));
  // Only the kubeconfig was read: nothing reached the cluster.
  ASSERT_THAT(Calls(), testing::SizeIs(1));
  EXPECT_EQ(Calls()[0].args[1], "view");
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

// A gateway that echoes the secret back, in each form, in its error body or its redirect.
TEST_F(TokenE2ETest, AnEchoedSecretIsNeverShown) {
  const std::string secret = "s<e>c&r\"et";
  const std::string forms[] = {secret, R"(s\u003ce\u003ec\u0026r\"et)", "s<e>c&r\\\"et",
                               "s%3Ce%3Ec%26r%22et", "czxlPmMmciJldA"};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    reply = testsupport::Reply(403, "bad client_secret " + form + "\n");
    auto result = RunExchange();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("bad client_secret [REDACTED]"));
    EXPECT_THAT(result.err, Not(HasSubstr(form)));
  }
}

// A redirect elsewhere whose Location carries the secret: the refusal names the URL, redacted.
TEST_F(TokenE2ETest, AnEchoedSecretInARedirectIsNeverShown) {
  reply = testsupport::Reply(307, "", {{"Location", "https://127.0.0.2:1/?s=s%3Ce%3Ec%26r%22et"}});
  auto result = RunExchange();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("?s=[REDACTED]"));
  EXPECT_THAT(Unwrapped(result.err), HasSubstr("redirect to another host refused"));
}

TEST_F(TokenE2ETest, GivenTokenWinsOverTheApiKey) {
  auto result = RunExchange({"--token", "operator-token"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(server->requests(), IsEmpty());
  EXPECT_THAT(result.out, Not(HasSubstr("Exchanging")));
  EXPECT_THAT(Applied(), HasSubstr("token: \"operator-token\"\n"));
}

TEST_F(TokenE2ETest, SecretsFromTheEnvironmentStandInForEmptyOptions) {
  // Every kubectl run records its environment, to show the secrets stay with the tool.
  std::filesystem::rename(bin + "/kubectl", bin + "/kubectl-fake");
  scratch.Write("bin/kubectl",
                "#!/bin/sh\nenv >>\"$FAKE_KUBECTL_DIR/env\"\nexec \"$0-fake\" \"$@\"\n");
  std::filesystem::permissions(bin + "/kubectl", std::filesystem::perms::owner_all);

  struct Case {
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string sentSecret;  // "" when no exchange takes place
    std::string appliedToken;
  };
  const std::string body = R"({"client_id":"agent-key","client_secret":")";
  const Case cases[] = {
      {{"--api-key-secret="},
       {{"ZANDREL_API_KEY_SECRET", "env-secret"}},
       "env-secret",
       kReturnedToken},
      {{},
       {{"ZANDREL_API_KEY_SECRET", "env-secret"}},
       "s\\u003ce\\u003ec\\u0026r\\\"et",
       kReturnedToken},
      {{"--token", ""}, {{"ZANDREL_GATEWAY_TOKEN", "env-token"}}, "", "env-token"},
      {{"--token", "option-token"}, {{"ZANDREL_GATEWAY_TOKEN", "env-token"}}, "", "option-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appliedToken + " " + c.sentSecret);
    std::filesystem::remove(kubectlDir + "/env");
    const size_t before = server->requests().size();
    auto result = RunExchange(c.extra, c.vars);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    auto requests = server->requests();
    if (c.sentSecret.empty()) {
      EXPECT_EQ(requests.size(), before);
    } else {
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().body, body + c.sentSecret + "\"}");
    }
    EXPECT_THAT(Applied(), HasSubstr("token: \"" + c.appliedToken + "\"\n"));
    const std::string childEnv = testsupport::ReadFile(kubectlDir + "/env");
    EXPECT_THAT(childEnv, HasSubstr("FAKE_KUBECTL_DIR="));
    for (const std::string secret : {"env-secret", "env-token", "ZANDREL_"}) {
      EXPECT_THAT(result.out, Not(HasSubstr(secret)));
      EXPECT_THAT(result.err, Not(HasSubstr(secret)));
      EXPECT_THAT(childEnv, Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace e2e
