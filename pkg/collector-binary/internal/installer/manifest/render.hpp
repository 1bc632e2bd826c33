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
};

// Fills the template's placeholders, each of which stands inside a double-quoted YAML value:
// first the token's SHA-256 checksum, then the gateway, organisational unit, cluster name and
// token, each at every occurrence and over the result of the one before. Every value is escaped
// so that YAML reads it back exactly; the first three land in container environments, so each of
// their `$` is doubled against Kubernetes' own expansion. Fails, naming the setting, when a value
// is not valid UTF-8.
Result<std::string> RenderManifest(std::string_view manifestTemplate, const ManifestValues& values);

}  // namespace installer
