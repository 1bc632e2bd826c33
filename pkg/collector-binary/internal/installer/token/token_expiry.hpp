#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The times a gateway token that is a JWT (three base64url parts, the second a JSON object)
// carries in its payload: "exp" and "nbf", read when they are numbers. Read locally: the
// signature is not checked, and the token goes nowhere.
struct TokenTimes {
  std::optional<std::chrono::system_clock::time_point> expiresAt = std::nullopt;
  std::optional<std::chrono::system_clock::time_point> notBefore = std::nullopt;
};
TokenTimes ReadTokenTimes(std::string_view token);

// Clocks disagree by a few minutes: a token is not taken as expired, or not yet valid, before
// this much time past the moment it names.
inline constexpr std::chrono::minutes kTokenClockLeeway{5};
// A token that expires within this time is warned about.
inline constexpr std::chrono::hours kTokenExpiresSoon{7 * 24};

// How a token's times stand at a moment.
enum class TokenState { kUnknown, kValid, kExpiresSoon, kExpired, kNotYetValid };
TokenState JudgeTokenTimes(const TokenTimes& times, std::chrono::system_clock::time_point now);

// How far a moment is from now, as a person says it: "in 3 days", "417 days ago", "in 5 hours",
// "12 minutes ago".
std::string RelativeTime(std::chrono::system_clock::time_point moment,
                         std::chrono::system_clock::time_point now);

// The moment in RFC 3339 and how far it is: "2023-11-14T22:13:20Z (417 days ago)".
std::string MomentAndDistance(std::chrono::system_clock::time_point moment,
                              std::chrono::system_clock::time_point now);

// Where an install's token came from: an option or variable, the API-key exchange, or the
// operator's Secret (named by secretName).
enum class TokenFrom { kGiven, kExchange, kSecret };

// What an install says of the token it is about to apply: the reason it stops, for one that has
// expired or is not valid yet ("the gateway token expired at TIME (N days ago): get a new one"),
// or, for one that goes on, the warning line of a token about to expire ("[WARN] The gateway
// token expires at ..."); both empty otherwise.
struct TokenVerdict {
  std::string stop;
  std::string warning;
};
TokenVerdict JudgeToken(std::string_view token, std::chrono::system_clock::time_point now,
                        TokenFrom from = TokenFrom::kGiven, std::string_view secretName = "");

// The expiry as recorded on the workloads: RFC 3339, or "unknown" for a token without one.
std::string RecordedExpiry(std::string_view token);
inline constexpr std::string_view kUnknownExpiry = "unknown";

}  // namespace installer
