/*
 * Checks the epoch, a leap day and a moment with 999 ms, which must be cut off and not rounded up
 * to the next second.
 */
#include "text/rfc3339.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Rfc3339Utc, GivesTheSecondInUtc) {
  using namespace std::chrono;
  const struct {
    system_clock::time_point moment;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {sys_days{2026y / December / 21} + 5h + 39min + 24s + 999ms, "2026-12-21T05:39:24Z"},
      {sys_days{2028y / February / 29} + 23h + 59min + 59s, "2028-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339Utc(c.moment), c.text);
}

}  // namespace
}  // namespace text
