#include "zandrel-k8s-agent/gateway_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

TEST(GatewayAddressTest, TakesAHostAndAPortAndNothingElse) {
  const std::string longest(63, 'a');
  const struct {
    std::string gateway;
    bool usable;
  } cases[] = {
      {"gw.example", true},
      {"gw.example:4318", true},
      {"gw-1.example", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.0.0.1:65535", true},
      {"[::1]", true},
      {"[::1]:443", true},
      {longest + ".example", true},
      {"1a.example", true},  // a leading digit is fine in a label
      {"", false},
      {"gw.example:", false},
      {"gw.example:0", false},
      {"gw.example:04318", false},
      {"gw.example:65536", false},
      {"gw.example:http", false},
      {"https://gw.example", false},
      {"gw.example/path", false},
      {"user@gw.example", false},
      {"gw.example?q", false},
      {"gw.example#f", false},
      {"gw..example", false},
      {".gw.example", false},
      {"gw.example.", false},
      {"-gw.example", false},
      {"gw-.example", false},
      {"gw_1.example", false},
      {longest + "a.example", false},                                // a label of 64 bytes
      {std::string(127, 'a') + "." + std::string(126, 'a'), false},  // 254 bytes in all
      // A last label that reads as a number is an IPv4 address in one of its old forms.
      {"127.1", false},
      {"0x7f.1", false},
      {"gw.0x1F", false},
      {"gw.0x", true},  // nothing after "0x": no number
      {"256.1.1.1", false},
      {"127.000.0.1", false},
      {"::1", false},  // IPv6 only in brackets
      {"[::1", false},
      {"[gw.example]", false},
      {"[::1]x", false},
      {"[::1]:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUsableGateway(c.gateway), c.usable) << c.gateway;
}

}  // namespace
}  // namespace app
