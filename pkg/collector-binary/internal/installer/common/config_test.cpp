#include "installer/common/config.hpp"

#include <gtest/gtest.h>

#include "testsupport/fakes.hpp"

namespace installer {
namespace {

struct FetchCall {
  std::string gateway;
  std::string clientId;
  std::string clientSecret;
};

// A fetcher that records its calls and gives a scripted result.
struct FakeFetcher {
  Result<std::string> result = std::string("fetched-token");
  std::vector<FetchCall> calls;

  TokenFetcher AsFetcher() {
    return [this](const std::string& gateway, const std::string& id, const std::string& secret) {
      calls.push_back({gateway, id, secret});
      return result;
    };
  }
};

Config WithKey(std::string token, std::string id, std::string secret) {
  Config config;
  config.GatewayIP = "gw.example:443";
  config.GatewayToken = std::move(token);
  config.APIKeyID = std::move(id);
  config.APIKeySecret = std::move(secret);
  return config;
}

TEST(ResolveGatewayTokenTest, ExchangesTheKeyAndStoresTheToken) {
  FakeFetcher fetcher;
  testsupport::RecordingOutput out;
  Config config = WithKey("", "key-id", "key-secret");
  ASSERT_TRUE(config.ResolveGatewayToken(out, fetcher.AsFetcher()));
  EXPECT_EQ(config.GatewayToken, "fetched-token");
  ASSERT_EQ(fetcher.calls.size(), 1u);
  EXPECT_EQ(fetcher.calls[0].gateway, "gw.example:443");
  EXPECT_EQ(fetcher.calls[0].clientId, "key-id");
  EXPECT_EQ(fetcher.calls[0].clientSecret, "key-secret");
  EXPECT_EQ(out.out,
            "Exchanging API key for gateway token...\nGateway token obtained successfully\n");
  EXPECT_EQ(out.err, "");
}

TEST(ResolveGatewayTokenTest, AnExplicitTokenWins) {
  FakeFetcher fetcher;
  testsupport::RecordingOutput out;
  Config config = WithKey("given", "key-id", "key-secret");
  ASSERT_TRUE(config.ResolveGatewayToken(out, fetcher.AsFetcher()));
  EXPECT_EQ(config.GatewayToken, "given");
  EXPECT_TRUE(fetcher.calls.empty());
  EXPECT_EQ(out.combined, "");
}

TEST(ResolveGatewayTokenTest, WithoutAKeyNothingHappens) {
  FakeFetcher fetcher;
  testsupport::RecordingOutput out;
  Config config = WithKey("", "", "orphan-secret");
  ASSERT_TRUE(config.ResolveGatewayToken(out, fetcher.AsFetcher()));
  EXPECT_EQ(config.GatewayToken, "");
  EXPECT_TRUE(fetcher.calls.empty());
  EXPECT_EQ(out.combined, "");
}

TEST(ResolveGatewayTokenTest, AnEmptySecretIsSentAsItIs) {
  FakeFetcher fetcher;
  testsupport::RecordingOutput out;
  Config config = WithKey("", "key-id", "");
  ASSERT_TRUE(config.ResolveGatewayToken(out, fetcher.AsFetcher()));
  ASSERT_EQ(fetcher.calls.size(), 1u);
  EXPECT_EQ(fetcher.calls[0].clientSecret, "");
}

TEST(ResolveGatewayTokenTest, AFailedExchangeIsWrappedAndLeavesNoToken) {
  FakeFetcher fetcher;
  fetcher.result = Fail("token exchange returned 403: denied");
  testsupport::RecordingOutput out;
  Config config = WithKey("", "key-id", "key-secret");
  auto result = config.ResolveGatewayToken(out, fetcher.AsFetcher());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to exchange API key for token: token exchange returned 403: denied");
  EXPECT_EQ(config.GatewayToken, "");
  EXPECT_EQ(out.out, "Exchanging API key for gateway token...\n");
}

// The settled token, or the error that stops the run before any file is written or kubectl run.
struct SettleCase {
  std::string name;
  std::string token, keyId;
  Result<std::string> fetched;
  std::string error;  // "" when the token is settled
  std::string settled, printed;
  size_t fetches;
};

class SettleGatewayTokenTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleGatewayTokenTest, EndsWithATokenOrTheReasonThereIsNone) {
  const SettleCase& c = GetParam();
  FakeFetcher fetcher;
  fetcher.result = c.fetched;
  testsupport::RecordingOutput out;
  Config config = WithKey(c.token, c.keyId, "key-secret");
  auto result = config.SettleGatewayToken(out, fetcher.AsFetcher());
  EXPECT_EQ(result ? "" : result.error().message, c.error);
  EXPECT_EQ(config.GatewayToken, c.settled);
  EXPECT_EQ(out.out, c.printed);
  EXPECT_EQ(fetcher.calls.size(), c.fetches);
}

INSTANTIATE_TEST_SUITE_P(
    Config, SettleGatewayTokenTest,
    ::testing::Values(
        SettleCase{"Given", "given", "key-id", "unused", "", "given", "", 0},
        SettleCase{"Exchanged", "", "key-id", "fetched-token", "", "fetched-token",
                   "Exchanging API key for gateway token...\nGateway token obtained successfully\n",
                   1},
        SettleCase{
            "NoTokenNoKey", "", "", "unused",
            "no gateway token: give --token, set ZANDREL_GATEWAY_TOKEN, give --api-key-id, or name "
            "a Secret with --token-secret",
            "", "", 0},
        SettleCase{"ExchangeRefused", "", "key-id", Fail("token exchange returned 403: denied\n"),
                   "failed to exchange API key for token: token exchange returned 403: denied\n",
                   "", "Exchanging API key for gateway token...\n", 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace installer
