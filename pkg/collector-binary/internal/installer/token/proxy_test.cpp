#include "installer/token/proxy.hpp"

#include <gtest/gtest.h>

#include "testsupport/map_environment.hpp"

namespace installer::token {
namespace {

constexpr const char* kLoopback = "localhost,127.0.0.0/8,::1";

ProxySettings From(std::map<std::string, std::string> vars) {
  return ProxyFromEnvironment(testsupport::MapEnvironment(std::move(vars)));
}

TEST(ProxyFromEnvironmentTest, NoVariablesMeansDirect) {
  ProxySettings settings = From({});
  EXPECT_EQ(settings.proxy, "");
  EXPECT_EQ(settings.noProxy, kLoopback);
}

TEST(ProxyFromEnvironmentTest, UpperCaseWinsAndEmptyFallsBack) {
  EXPECT_EQ(
      From({{"HTTPS_PROXY", "http://upper:3128"}, {"https_proxy", "http://lower:3128"}}).proxy,
      "http://upper:3128");
  EXPECT_EQ(From({{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:3128"}}).proxy,
            "http://lower:3128");
  // Only the https variables count for an https gateway.
  EXPECT_EQ(From({{"HTTP_PROXY", "http://plain:3128"}, {"ALL_PROXY", "http://all:3128"}}).proxy,
            "");
}

TEST(ProxyFromEnvironmentTest, ExceptionsKeepLoopbackDirect) {
  EXPECT_EQ(
      From({{"NO_PROXY", " gw.example , .corp,,10.0.0.0/8"}, {"no_proxy", "ignored"}}).noProxy,
      std::string("gw.example,.corp,10.0.0.0/8,") + kLoopback);
  EXPECT_EQ(From({{"no_proxy", "lower.example"}}).noProxy,
            std::string("lower.example,") + kLoopback);
  EXPECT_EQ(From({{"NO_PROXY", "a.example, *"}}).noProxy, "*");
}

}  // namespace
}  // namespace installer::token
