/*
 * Pins both directions with tables of durations and texts, including the points where the written
 * unit changes and the texts that must be refused.
 */
#include "text/go_duration.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace text {
namespace {

using namespace std::chrono_literals;

TEST(GoDurationTest, WritesDurationsAsGoDoes) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  // 999ns is the last value written in nanoseconds, and 60s the first with a minutes part. 61min +
  // 1ns keeps all nine decimals, because the zeros before the last digit count.
  const std::vector<Case> cases = {
      {0ns, "0s"},        {1ns, "1ns"},
      {999ns, "999ns"},   {1500ns, "1.5\u00b5s"},
      {250ms, "250ms"},   {1500us, "1.5ms"},
      {1s, "1s"},         {5s, "5s"},
      {1500ms, "1.5s"},   {1001ms, "1.001s"},
      {60s, "1m0s"},      {150s, "2m30s"},
      {10min, "10m0s"},   {61min + 1ns, "1h1m0.000000001s"},
      {100h, "100h0m0s"}, {-90s, "-1m30s"},
  };
  for (const Case& c : cases) EXPECT_EQ(GoDuration(c.duration), c.text) << c.duration.count();
}

}  // namespace
}  // namespace text

namespace text {
namespace {

TEST(ParseGoDurationTest, ReadsGoSyntax) {
  using std::chrono::nanoseconds;
  struct Case {
    std::string text;
    // Empty when the text must be refused.
    std::optional<std::int64_t> ns;
  };
  const Case cases[] = {
      {"90s", 90'000'000'000},   {"5m", 300'000'000'000},
      {"1m30s", 90'000'000'000}, {"1.5h", 5'400'000'000'000},
      {"250ms", 250'000'000},    {"10us", 10'000},
      {"10\xc2\xb5s", 10'000},   {"7ns", 7},
      {".5s", 500'000'000},      {"0", 0},
      {"-2s", -2'000'000'000},   {"+2s", 2'000'000'000},
      {"", std::nullopt},        {"90", std::nullopt},
      {"s", std::nullopt},       {"5x", std::nullopt},
      {"1m 30s", std::nullopt},  {"-", std::nullopt},
      {".s", std::nullopt},      {"3000000h", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<nanoseconds> parsed = ParseGoDuration(c.text);
    // Stops the test on a mismatch, so the comparison below never reads an empty c.ns.
    ASSERT_EQ(parsed.has_value(), c.ns.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->count(), *c.ns);
    }
  }
}

}  // namespace
}  // namespace text
