/*
 * Renders the full agent manifest with and without the IP setting and reads back what the per-node
 * collector would get: its kubelet endpoint and the node variables that feed it. The helpers
 * reduce the manifest to those few strings, so the tests can compare them whole. The error case
 * calls the rewriting function directly with a small template.
 */
#include "installer/manifest/kubelet_address.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/manifest/render.hpp"

namespace installer {
namespace {

struct Rendered {
  std::string endpoint;                  // the kubeletstats receiver's
  std::vector<std::string> fieldsOfEnv;  // each K8S_NODE_* variable: "NAME=fieldPath"
};

// Passes the setting through RenderManifest, so the wiring from setting to rewrite is tested too.
// Documents are picked by position: 5 is the ConfigMap, 6 the workload.
Rendered Render(bool byIP) {
  auto manifest =
      RenderManifest(agentManifestTemplate, {.gateway = "10.1.2.3:4318",
                                             .organizationalUnit = "u",
                                             .clusterName = "c",
                                             .gatewayToken = "t",
                                             .settings = {.kubeletAddress = byIP ? "ip" : ""}});
  EXPECT_TRUE(manifest) << manifest.error().message;
  // EXPECT_TRUE does not end the function, so a failed result must not reach the dereference
  // below.
  if (!manifest) return {};
  std::vector<YAML::Node> documents = YAML::LoadAll(*manifest);
  Rendered rendered;
  // The configuration is YAML stored as a string inside YAML, hence the second load.
  YAML::Node config = YAML::Load(documents[5]["data"]["config.yaml"].Scalar());
  rendered.endpoint = config["receivers"]["kubeletstats"]["endpoint"].Scalar();
  for (const auto& variable : documents[6]["spec"]["template"]["spec"]["containers"][0]["env"])
    if (variable["name"].Scalar().starts_with("K8S_NODE_"))
      rendered.fieldsOfEnv.push_back(variable["name"].Scalar() + "=" +
                                     variable["valueFrom"]["fieldRef"]["fieldPath"].Scalar());
  return rendered;
}

// What the collector makes of the endpoint: ${env:NAME} replaced by the variable's value.
std::string Expanded(std::string endpoint, const std::string& name, const std::string& value) {
  const std::string reference = "${env:" + name + "}";
  // Replaces the first occurrence only; an endpoint without the reference comes back unchanged.
  if (size_t at = endpoint.find(reference); at != std::string::npos)
    endpoint.replace(at, reference.size(), value);
  return endpoint;
}

TEST(KubeletAddress, ByNameByDefaultAndByTheNodesAddressWithIp) {
  Rendered byName = Render(false);
  EXPECT_EQ(byName.endpoint, "https://${env:K8S_NODE_NAME}:10250");
  EXPECT_EQ(byName.fieldsOfEnv, std::vector<std::string>{"K8S_NODE_NAME=spec.nodeName"});

  Rendered byIP = Render(true);
  EXPECT_EQ(byIP.endpoint, "https://${env:K8S_NODE_IP}:10250");
  EXPECT_EQ(byIP.fieldsOfEnv,
            (std::vector<std::string>{"K8S_NODE_NAME=spec.nodeName", "K8S_NODE_IP=status.hostIP"}));
  // An IPv4 node gets a URL; an IPv6 one would need brackets the collector does not add, so ip
  // serves IPv4 nodes only.
  EXPECT_EQ(Expanded(byIP.endpoint, "K8S_NODE_IP", "172.18.0.2"), "https://172.18.0.2:10250");
  EXPECT_EQ(Expanded(byIP.endpoint, "K8S_NODE_IP", "fd00:10:244::2"),
            "https://fd00:10:244::2:10250");
}

// The key and port match but the host does not, so the exact search finds nothing and the call
// fails before it looks for the variable.
TEST(KubeletAddress, ATemplateWithoutTheNameEndpointIsAnError) {
  EXPECT_EQ(AddressKubeletByIP("endpoint: \"https://kubelet:10250\"\n").error().message,
            "the manifest template has no kubelet endpoint addressed by node name");
}

}  // namespace
}  // namespace installer
