#include "installer/manifest/render.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <string>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/manifest/sha256.hpp"

namespace installer {
namespace {

constexpr std::string_view kTemplate =
    "g: \"https://GATEWAY_IP_PLACEHOLDER\"\n"
    "o: \"OU_PLACEHOLDER\"\n"
    "c: \"CLUSTER_NAME_PLACEHOLDER\" e: \"CLUSTER_NAME_PLACEHOLDER\"\n"
    "t: \"GATEWAY_TOKEN_PLACEHOLDER\"\n"
    "s: \"SECRET_SHA256_PLACEHOLDER\"\n";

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

// A value that names a placeholder is text like any other: nothing it brings in is searched
// again, whichever placeholder it names and wherever it lands.
TEST(RenderManifest, FillsInOnePassLeavingInsertedTextAlone) {
  auto rendered = RenderManifest(kTemplate, {.gateway = "OU_PLACEHOLDER",
                                             .organizationalUnit = "CLUSTER_NAME_PLACEHOLDER",
                                             .clusterName = "GATEWAY_TOKEN_PLACEHOLDER",
                                             .gatewayToken = "GATEWAY_IP_PLACEHOLDER"});
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(*rendered,
            "g: \"https://OU_PLACEHOLDER\"\n"
            "o: \"CLUSTER_NAME_PLACEHOLDER\"\n"
            "c: \"GATEWAY_TOKEN_PLACEHOLDER\" e: \"GATEWAY_TOKEN_PLACEHOLDER\"\n"
            "t: \"GATEWAY_IP_PLACEHOLDER\"\n"
            "s: \"" +
                Sha256Hex("GATEWAY_IP_PLACEHOLDER") + "\"\n");

  // Placeholders that touch, and text around them, are each filled once.
  rendered = RenderManifest("[OU_PLACEHOLDEROU_PLACEHOLDER]GATEWAY_TOKEN_PLACEHOLDER_PLACEHOLDER",
                            {.gateway = "g",
                             .organizationalUnit = "OU_",
                             .clusterName = "c",
                             .gatewayToken = "GATEWAY_TOKEN"});
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(*rendered, "[OU_OU_]GATEWAY_TOKEN_PLACEHOLDER");
}

// In the real template: a cluster named after the token's placeholder keeps that name in every
// place the cluster name goes, the token stays in the Secret alone, and a gateway named after
// the unit's placeholder stays the endpoint.
TEST(RenderManifest, TheTokenGoesOnlyIntoTheSecret) {
  auto rendered = RenderManifest(agentManifestTemplate, {.gateway = "OU_PLACEHOLDER",
                                                         .organizationalUnit = "unit-1",
                                                         .clusterName = "GATEWAY_TOKEN_PLACEHOLDER",
                                                         .gatewayToken = "tok-secret"});
  ASSERT_TRUE(rendered) << rendered.error().message;
  std::vector<YAML::Node> documents = YAML::LoadAll(*rendered);
  ASSERT_EQ(documents.size(), 9u);

  // Every environment value of both workloads, as "container NAME".
  std::multimap<std::string, std::string> env;
  for (int workload : {6, 8})
    for (const auto& container : documents[workload]["spec"]["template"]["spec"]["containers"])
      for (const auto& variable : container["env"])
        if (variable["value"])
          env.emplace(container["name"].Scalar() + " " + variable["name"].Scalar(),
                      variable["value"].Scalar());
  const std::multimap<std::string, std::string> expected = {
      {"zdr-k8s-agent K8S_CLUSTER_NAME", "GATEWAY_TOKEN_PLACEHOLDER"},
      {"zdr-k8s-agent GATEWAY_OTLP_ENDPOINT", "https://OU_PLACEHOLDER"},
      {"zdr-k8s-agent OU", "unit-1"},
      {"zdr-k8s-agent MEMORY_LIMIT_MIB", "600"},
      {"zdr-k8s-agent MEMORY_SPIKE_LIMIT_MIB", "200"},
      {"zdr-k8s-agent GOMEMLIMIT", "640MiB"},
      {"zdr-k8s-cluster-agent K8S_CLUSTER_NAME", "GATEWAY_TOKEN_PLACEHOLDER"},
      {"zdr-k8s-cluster-agent GATEWAY_OTLP_ENDPOINT", "https://OU_PLACEHOLDER"},
      {"zdr-k8s-cluster-agent OU", "unit-1"},
      {"zdr-k8s-cluster-agent ENTITY_ID", "GATEWAY_TOKEN_PLACEHOLDER"},
      {"zdr-k8s-cluster-agent MEMORY_LIMIT_MIB", "400"},
      {"zdr-k8s-cluster-agent MEMORY_SPIKE_LIMIT_MIB", "100"},
      {"zdr-k8s-cluster-agent GOMEMLIMIT", "409MiB"},
      {"custom-metrics K8S_CLUSTER_NAME", "GATEWAY_TOKEN_PLACEHOLDER"},
      {"custom-metrics OU", "unit-1"},
  };
  EXPECT_EQ(env, expected);

  EXPECT_EQ(documents[4]["stringData"]["token"].Scalar(), "tok-secret");
  size_t first = rendered->find("tok-secret");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(rendered->find("tok-secret", first + 1), std::string::npos);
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
