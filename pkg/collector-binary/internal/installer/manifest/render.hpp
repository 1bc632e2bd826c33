#pragma once

#include <string>
#include <string_view>

#include "installer/common/os/error.hpp"

namespace installer {

// The run's four values that go into the manifest.
struct ManifestValues {
  std::string gateway;
  std::string organizationalUnit;
  std::string clusterName;
  std::string gatewayToken;
  // The per-node agent reaches its kubelet at the node's IP address, not its name.
  bool kubeletByIP = false;
};

// Fills the template's placeholders, each of which stands inside a double-quoted YAML value, in
// one pass from left to right: every occurrence of GATEWAY_TOKEN_SHA256_PLACEHOLDER takes the
// token's SHA-256 checksum, and GATEWAY_IP_, OU_, CLUSTER_NAME_ and GATEWAY_TOKEN_PLACEHOLDER the
// gateway, organisational unit, cluster name and token. Text that came from a value is never
// searched again, so a value naming a placeholder stays that text. Every value is escaped so that
// YAML reads it back exactly; the first three land in container environments, so each of their
// `$` is doubled against Kubernetes' own expansion. With kubeletByIP the template is first changed
// as AddressKubeletByIP says. Fails, naming the setting, when a value is not valid UTF-8.
Result<std::string> RenderManifest(std::string_view manifestTemplate, const ManifestValues& values);

}  // namespace installer
