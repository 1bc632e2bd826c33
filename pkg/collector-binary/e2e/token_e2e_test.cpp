#include <gmock/gmock.h>

#include "e2e/e2e_fixture.hpp"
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

  testsupport::ProcessResult RunExchange(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--gateway",    server->address(), "--ou",
                                     "u1",           "--cluster-name",  "prod",
                                     "--api-key-id", "agent-key",       "--api-key-secret",
                                     "s<e>c&r\"et"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, {{"SSL_CERT_FILE", caFile},
                      {"SSL_CERT_DIR", ""},
                      {"HTTPS_PROXY", ""},
                      {"https_proxy", ""}});
  }

  testsupport::TestCa ca;
  std::string caFile;
  testsupport::ScriptedReply reply =
      testsupport::Reply(200, std::string(R"({"token":")") + kReturnedToken + "\"}");
  std::optional<testsupport::TestHttpsServer> server;
};

TEST_F(TokenE2ETest, ExchangedTokenIsAppliedAndNeverShown) {
  auto result = RunExchange();
  ASSERT_EQ(result.exitCode, 0) << result.err;

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/velquor/v1/api-keys/token");
  EXPECT_EQ(requests[0].body,
            R"({"client_id":"agent-key","client_secret":"s\u003ce\u003ec\u0026r\"et"})");

  EXPECT_THAT(result.out, HasSubstr("\n\nExchanging API key for gateway token...\n"
                                    "Gateway token obtained successfully\n"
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
            "[ERROR] Deployment failed: failed to exchange API key for token: token exchange "
            "returned 403: api key revoked\\n\n");
  EXPECT_THAT(result.out, testing::EndsWith("Exchanging API key for gateway token...\n"));
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(scratch.List("tmp"), IsEmpty());
}

TEST_F(TokenE2ETest, GivenTokenWinsOverTheApiKey) {
  auto result = RunExchange({"--token", "operator-token"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(server->requests(), IsEmpty());
  EXPECT_THAT(result.out, Not(HasSubstr("Exchanging")));
  EXPECT_THAT(Applied(), HasSubstr("token: \"operator-token\"\n"));
}

}  // namespace
}  // namespace e2e
