#include <gmock/gmock.h>

#include "e2e/e2e_fixture.hpp"

namespace e2e {
namespace {

TEST_F(E2ETest, VersionLine) {
  auto result = Run({"--version", "--gateway", "gw"});
  EXPECT_EQ(result.out, "Zandrel K8s Agent v1.0.0\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace e2e
