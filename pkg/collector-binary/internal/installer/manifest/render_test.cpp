#include "installer/manifest/render.hpp"

#include <gtest/gtest.h>

#include <string>

#include "installer/manifest/sha256.hpp"

namespace installer {
namespace {

constexpr std::string_view kTemplate =
    "g: \"https://GATEWAY_IP_PLACEHOLDER\"\n"
    "o: \"OU_PLACEHOLDER\"\n"
    "c: \"CLUSTER_NAME_PLACEHOLDER\" e: \"CLUSTER_NAME_PLACEHOLDER\"\n"
    "t: \"GATEWAY_TOKEN_PLACEHOLDER\"\n"
    "s: \"GATEWAY_TOKEN_SHA256_PLACEHOLDER\"\n";

TEST(RenderManifest, EscapesEveryValueAndDoublesDollarsOutsideTheToken) {
  auto rendered = RenderManifest(kTemplate, {.gateway = "gw:4318/$x",
                                             .organizationalUnit = "a\"b\\c\nd $$e",
                                             .clusterName = "$(K8S_NODE_NAME)",
                                             .gatewayToken = "t$k\"n"});
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(*rendered,
            "g: \"https://gw:4318/$$x\"\n"
            "o: \"a\\\"b\\\\c\\nd $$$$e\"\n"
            "c: \"$$(K8S_NODE_NAME)\" e: \"$$(K8S_NODE_NAME)\"\n"
            "t: \"t$k\\\"n\"\n"
            "s: \"" +
                Sha256Hex("t$k\"n") + "\"\n");
}

// Each replacement searches the text the ones before it inserted; the checksum is filled before
// any value, so a value holding its marker leaves it alone.
TEST(RenderManifest, ReplacesInOrderOverEarlierInsertions) {
  auto rendered = RenderManifest(kTemplate, {.gateway = "OU_PLACEHOLDER",
                                             .organizationalUnit = "CLUSTER_NAME_PLACEHOLDER",
                                             .clusterName = "GATEWAY_TOKEN_SHA256_PLACEHOLDER",
                                             .gatewayToken = "OU_PLACEHOLDER"});
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(*rendered,
            "g: \"https://GATEWAY_TOKEN_SHA256_PLACEHOLDER\"\n"
            "o: \"GATEWAY_TOKEN_SHA256_PLACEHOLDER\"\n"
            "c: \"GATEWAY_TOKEN_SHA256_PLACEHOLDER\" e: \"GATEWAY_TOKEN_SHA256_PLACEHOLDER\"\n"
            "t: \"OU_PLACEHOLDER\"\n"
            "s: \"" +
                Sha256Hex("OU_PLACEHOLDER") + "\"\n");
}

TEST(RenderManifest, NamesTheSettingThatIsNotValidUtf8) {
  const ManifestValues good = {
      .gateway = "gw", .organizationalUnit = "ou", .clusterName = "c", .gatewayToken = "t"};
  struct Case {
    std::string ManifestValues::*field;
    std::string message;
  };
  const Case cases[] = {
      {&ManifestValues::gateway, "gateway is not valid UTF-8"},
      {&ManifestValues::organizationalUnit, "organizational unit is not valid UTF-8"},
      {&ManifestValues::clusterName, "cluster name is not valid UTF-8"},
      {&ManifestValues::gatewayToken, "gateway token is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ManifestValues values = good;
    values.*c.field = "ab\xED\xA0\x80";
    auto rendered = RenderManifest(kTemplate, values);
    ASSERT_FALSE(rendered) << c.message;
    EXPECT_EQ(rendered.error().message, c.message);
  }
}

}  // namespace
}  // namespace installer
