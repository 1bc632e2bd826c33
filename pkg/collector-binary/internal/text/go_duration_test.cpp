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
