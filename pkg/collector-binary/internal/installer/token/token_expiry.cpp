#include "installer/token/token_expiry.hpp"

#include <cmath>

#include "installer/common/json_parse.hpp"
#include "text/base64.hpp"
#include "text/rfc3339.hpp"

namespace installer {
namespace {

// A JWT carries a few claims; a token far larger than any gateway issues is not read at all.
constexpr size_t kLongestReadToken = 64 * 1024;
// The last second RFC 3339 can write with a four-digit year.
constexpr double kLastSecond = 253402300799.0;

std::optional<std::chrono::system_clock::time_point> ClaimTime(const nlohmann::json& payload,
                                                               const char* claim) {
  auto it = payload.find(claim);
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  const double seconds = it->get<double>();
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLastSecond) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(static_cast<std::int64_t>(std::floor(seconds))));
}

}  // namespace

TokenTimes ReadTokenTimes(std::string_view token) {
  if (token.size() > kLongestReadToken) return {};
  const size_t first = token.find('.');
  if (first == std::string_view::npos) return {};
  const size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return {};
  if (first == 0) return {};  // a JWT always has its header
  auto payload =
      text::Base64Decode(token.substr(first + 1, second - first - 1), text::Base64Alphabet::kUrl);
  if (!payload) return {};
  nlohmann::json claims = ParseJson(*payload);
  if (claims.is_discarded() || !claims.is_object()) return {};
  return {ClaimTime(claims, "exp"), ClaimTime(claims, "nbf")};
}

TokenState JudgeTokenTimes(const TokenTimes& times, std::chrono::system_clock::time_point now) {
  if (times.notBefore && *times.notBefore > now + kTokenClockLeeway)
    return TokenState::kNotYetValid;
  if (!times.expiresAt) return TokenState::kUnknown;
  if (*times.expiresAt + kTokenClockLeeway < now) return TokenState::kExpired;
  if (*times.expiresAt <= now + kTokenExpiresSoon) return TokenState::kExpiresSoon;
  return TokenState::kValid;
}

std::string RelativeTime(std::chrono::system_clock::time_point moment,
                         std::chrono::system_clock::time_point now) {
  const bool past = moment < now;
  const auto distance =
      std::chrono::floor<std::chrono::minutes>(past ? now - moment : moment - now);
  const auto count = [](std::int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  std::string amount;
  if (distance >= std::chrono::days(1))
    amount = count(std::chrono::floor<std::chrono::days>(distance).count(), "day");
  else if (distance >= std::chrono::hours(1))
    amount = count(std::chrono::floor<std::chrono::hours>(distance).count(), "hour");
  else
    amount = count(distance.count(), "minute");
  return past ? amount + " ago" : "in " + amount;
}

std::string MomentAndDistance(std::chrono::system_clock::time_point moment,
                              std::chrono::system_clock::time_point now) {
  return text::Rfc3339Utc(moment) + " (" + RelativeTime(moment, now) + ")";
}

TokenVerdict JudgeToken(std::string_view token, std::chrono::system_clock::time_point now,
                        TokenFrom from, std::string_view secretName) {
  const TokenTimes times = ReadTokenTimes(token);
  const TokenState state = JudgeTokenTimes(times, now);
  if (state == TokenState::kExpiresSoon)
    return {"", "[WARN] The gateway token expires at " + MomentAndDistance(*times.expiresAt, now) +
                    "\n"};
  if (state != TokenState::kExpired && state != TokenState::kNotYetValid) return {};
  const bool expired = state == TokenState::kExpired;
  const std::string moment = MomentAndDistance(expired ? *times.expiresAt : *times.notBefore, now);
  switch (from) {
    case TokenFrom::kExchange:
      return {expired ? "the gateway returned an expired token: it expired at " + moment
                      : "the gateway returned a token that is not valid before " + moment +
                            ": check this machine's clock",
              ""};
    case TokenFrom::kSecret:
      return {"the token in Secret " + std::string(secretName) +
                  (expired ? " expired at " : " is not valid before ") + moment +
                  ": put a new one in it",
              ""};
    case TokenFrom::kGiven:
      break;
  }
  return {std::string("the gateway token ") + (expired ? "expired at " : "is not valid before ") +
              moment + ": get a new one",
          ""};
}

std::string RecordedExpiry(std::string_view token) {
  const TokenTimes times = ReadTokenTimes(token);
  return times.expiresAt ? text::Rfc3339Utc(*times.expiresAt) : std::string(kUnknownExpiry);
}

}  // namespace installer
