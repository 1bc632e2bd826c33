#include "installer/token/token_expiry.hpp"

#include <gtest/gtest.h>

#include "testsupport/jwt.hpp"

namespace installer {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2025-01-05T10:00:00Z.
const system_clock::time_point kNow{seconds(1736071200)};

using testsupport::Jwt;

TEST(TokenExpiryTest, JudgesEachKindOfToken) {
  const std::string huge = Jwt(R"({"exp":1700000000,"pad":")" + std::string(100000, 'x') + "\"}");
  const struct {
    std::string name, token, stop, warning, recorded;
  } kCases[] = {
      {"expired", Jwt(R"({"sub":"agent","exp":1700000000})"),
       "the gateway token expired at 2023-11-14T22:13:20Z (417 days ago): get a new one", "",
       "2023-11-14T22:13:20Z"},
      {"within 7 days", Jwt(R"({"exp":1736330400})"), "",
       "[WARN] The gateway token expires at 2025-01-08T10:00:00Z (in 3 days)\n",
       "2025-01-08T10:00:00Z"},
      {"a minute within the leeway", Jwt(R"({"exp":1736071140})"), "",
       "[WARN] The gateway token expires at 2025-01-05T09:59:00Z (1 minute ago)\n",
       "2025-01-05T09:59:00Z"},
      {"far", Jwt(R"({"exp":1738404000.9,"nbf":1736000000})"), "", "", "2025-02-01T10:00:00Z"},
      {"nbf ahead", Jwt(R"({"exp":1738404000,"nbf":1736157600})"),
       "the gateway token is not valid before 2025-01-06T10:00:00Z (in 1 day): get a new one", "",
       "2025-02-01T10:00:00Z"},
      {"nbf within the leeway", Jwt(R"({"nbf":1736071440})"), "", "", "unknown"},
      {"not a JWT", "plain-opaque-token-1234", "", "", "unknown"},
      {"exp not a number", Jwt(R"({"exp":"1700000000"})"), "", "", "unknown"},
      {"exp out of range", Jwt(R"({"exp":1e300})"), "", "", "unknown"},
      {"payload not an object", Jwt("[1700000000]"), "", "", "unknown"},
      {"malformed base64", "eyJhbGciOiJIUzI1NiJ9.e*J!.sig", "", "", "unknown"},
      {"four parts", Jwt(R"({"exp":1700000000})") + ".more", "", "", "unknown"},
      {"no header", "." + testsupport::Base64(R"({"exp":1700000000})", true) + ".sig", "", "",
       "unknown"},
      {"a huge payload", huge, "", "", "unknown"},
  };
  for (const auto& c : kCases) {
    const TokenVerdict verdict = JudgeToken(c.token, kNow);
    EXPECT_EQ(verdict.stop, c.stop) << c.name;
    EXPECT_EQ(verdict.warning, c.warning) << c.name;
    EXPECT_EQ(RecordedExpiry(c.token), c.recorded) << c.name;
  }
}

// The same token stops the run in the words of where it came from.
TEST(TokenExpiryTest, NamesWhereAnUnusableTokenCameFrom) {
  const std::string expired = Jwt(R"({"exp":1700000000})"), early = Jwt(R"({"nbf":1736157600})");
  const struct {
    std::string token;
    TokenFrom from;
    std::string stop;
  } kCases[] = {
      {expired, TokenFrom::kExchange,
       "the gateway returned an expired token: it expired at 2023-11-14T22:13:20Z (417 days ago)"},
      {early, TokenFrom::kExchange,
       "the gateway returned a token that is not valid before 2025-01-06T10:00:00Z (in 1 day): "
       "check this machine's clock"},
      {expired, TokenFrom::kSecret,
       "the token in Secret vault-token expired at 2023-11-14T22:13:20Z (417 days ago): put a "
       "new one in it"},
      {early, TokenFrom::kSecret,
       "the token in Secret vault-token is not valid before 2025-01-06T10:00:00Z (in 1 day): put "
       "a new one in it"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(JudgeToken(c.token, kNow, c.from, "vault-token").stop, c.stop);
}

TEST(TokenExpiryTest, SaysHowFarAMomentIs) {
  const struct {
    std::int64_t offset;
    std::string text;
  } kCases[] = {
      {0, "in 0 minutes"},          {59, "in 0 minutes"},           {60, "in 1 minute"},
      {-7200, "2 hours ago"},       {86399, "in 23 hours"},         {86400, "in 1 day"},
      {-27 * 86400, "27 days ago"}, {27 * 86400 + 5, "in 27 days"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(RelativeTime(kNow + seconds(c.offset), kNow), c.text) << c.offset;
}

}  // namespace
}  // namespace installer
