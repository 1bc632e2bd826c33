#include "installer/kubernetes/token_status.hpp"

#include <gtest/gtest.h>

#include "installer/kubernetes/token_secret.hpp"
#include "testsupport/fakes.hpp"

namespace installer {
namespace {

// 2026-01-05T10:00:00Z.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1767607200)};
// A JWT that expires on 2026-01-08T10:00:00Z, in the Secret as base64, and its checksum.
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3Njc4NjY0MDB9.c2ln";
const std::string kJwtBase64 =
    "ZXlKaGJHY2lPaUpJVXpJMU5pSjkuZXlKbGVIQWlPakUzTmpjNE5qWTBNREI5LmMybG4=";
const std::string kJwtSha256 = "e6c322410775d95a52cfbbff9e040c4d698644b5c7fe1b51d172b980e80c7657";

InstalledAgent WithSecret(std::string checksum, std::string restartedAt = "") {
  InstalledAgent agent;
  agent.found = true;
  agent.gateway = "gw:4318";
  agent.unit = "u1";
  agent.settings = RecordedSettings{.settings = {.tokenSecret = "vault:gw"}};
  agent.secretChecksum = std::move(checksum);
  agent.restartedAt = std::move(restartedAt);
  return agent;
}

const std::string kRestart =
    "kubectl -n zandrel-collector-agent rollout restart daemonset/zdr-k8s-agent "
    "deployment/zdr-k8s-cluster-agent";
const std::string kSoon =
    "  - the gateway token expires at 2026-01-08T10:00:00Z (in 3 days): put a "
    "new token in Secret vault, then restart the agents: " +
    kRestart + "\n";
const std::string kRotated =
    "  - the token Secret vault changed after the agents started; they still send the old "
    "token: restart them with " +
    kRestart + "\n";

TEST(TokenStatusTest, TellsTheExpiryAndARotationThePodsMissed) {
  const std::string secretKey = "kubectl " + [] {
    std::string key;
    for (const std::string& arg : TokenSecretArgs("vault")) key += (key.empty() ? "" : " ") + arg;
    return key;
  }();
  const std::string written =
      "vault\n{\"gw\":\"" + kJwtBase64 + "\"}\n2026-01-05T08:00:00Z 2026-01-05T09:00:00Z\n";
  const struct {
    std::string name;
    InstalledAgent installed;
    testsupport::FakeRunner::Reply reply;
    std::string text;
    bool definite;
  } kCases[] = {
      {"the pods started with this value",
       WithSecret(kJwtSha256),
       {written, ""},
       "Token: expires 2026-01-08T10:00:00Z (in 3 days); in Secret vault, key gw\n" + kSoon,
       false},
      {"the value changed after the pods started",
       WithSecret("0123"),
       {written, ""},
       "Token: expires 2026-01-08T10:00:00Z (in 3 days); in Secret vault, key gw\n" + kSoon +
           kRotated,
       true},
      {"restarted after the change",
       WithSecret("0123", "2026-01-05T09:30:00Z"),
       {written, ""},
       "Token: expires 2026-01-08T10:00:00Z (in 3 days); in Secret vault, key gw\n" + kSoon,
       false},
      {"restarted before the change",
       WithSecret("0123", "2026-01-05T08:30:00Z"),
       {written, ""},
       "Token: expires 2026-01-08T10:00:00Z (in 3 days); in Secret vault, key gw\n" + kSoon +
           kRotated,
       true},
      {"forbidden",
       WithSecret(kJwtSha256),
       {"",
        "Error from server (Forbidden): secrets \"vault\" is forbidden: User \"dev\" cannot "
        "get resource \"secrets\""},
       "Token: cannot check the token Secret vault (forbidden)\n",
       false},
      {"gone",
       WithSecret(kJwtSha256),
       {"", ""},
       "Token: expiry unknown; in Secret vault, key gw\n  - Secret vault not found in the "
       "namespace zandrel-collector-agent: the agents cannot start again without it; put the "
       "token back in it\n",
       true},
  };
  for (const auto& c : kCases) {
    testsupport::FakeRunner runner;
    runner.On(secretKey, c.reply);
    std::vector<std::string> kept;
    const TokenStatus status = ReadTokenStatus(
        runner, c.installed, kNow, [&](const std::string& secret) { kept.push_back(secret); });
    EXPECT_EQ(FormatTokenStatus(status), c.text) << c.name;
    EXPECT_EQ(status.DefiniteFailure(), c.definite) << c.name;
    EXPECT_EQ(status.source, "secret") << c.name;
    // The value read goes to the redaction, and nowhere else.
    EXPECT_EQ(kept,
              c.reply.output.empty() ? std::vector<std::string>{} : std::vector<std::string>{kJwt})
        << c.name;
  }
}

TEST(TokenStatusTest, WithoutASecretTheRecordedExpiryIsJudged) {
  const struct {
    std::string recorded, text;
    bool definite;
  } kCases[] = {
      {"2026-02-01T10:00:00Z", "Token: expires 2026-02-01T10:00:00Z (in 27 days)\n", false},
      {"2023-11-14T22:13:20Z",
       "Token: expired 2023-11-14T22:13:20Z (782 days ago)\n  - the gateway token expired at "
       "2023-11-14T22:13:20Z (782 days ago): install a new token: zandrel-k8s-agent --context "
       "prod --gateway gw:4318 --ou u1, with ZANDREL_GATEWAY_TOKEN set or --token-secret\n",
       true},
      {"unknown", "Token: expiry unknown\n", false},
      {"", "Token: expiry unknown\n", false},
      {"2026-13-01T10:00:00Z", "Token: expiry unknown\n", false},
  };
  for (const auto& c : kCases) {
    testsupport::FakeRunner runner;
    runner.printed.context = "prod";
    InstalledAgent installed;
    installed.found = true;
    installed.gateway = "gw:4318";
    installed.unit = "u1";
    installed.tokenExpiresAt = c.recorded;
    const TokenStatus status = ReadTokenStatus(runner, installed, kNow, {});
    EXPECT_EQ(FormatTokenStatus(status), c.text) << c.recorded;
    EXPECT_EQ(status.DefiniteFailure(), c.definite) << c.recorded;
    EXPECT_EQ(status.source, "record");
    EXPECT_TRUE(runner.calls.empty());
  }
}

}  // namespace
}  // namespace installer
