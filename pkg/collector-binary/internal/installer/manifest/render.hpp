#pragma once

#include <string>
#include <string_view>

#include "installer/common/error.hpp"

namespace installer {

// The run's four values that go into the manifest.
struct ManifestValues {
  std::string gateway;
  std::string organizationalUnit;
  std::string clusterName;
  std::string gatewayToken;
};

// Fills the template's placeholders with the values, each escaped for the double-quoted YAML
// scalar it stands in. Fails, naming the setting, when a value is not valid UTF-8.
Result<std::string> RenderManifest(std::string_view manifestTemplate, const ManifestValues& values);

}  // namespace installer
