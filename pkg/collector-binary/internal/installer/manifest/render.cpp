#include "installer/manifest/render.hpp"

#include <optional>

#include "installer/manifest/sha256.hpp"
#include "installer/manifest/yaml_escape.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Kubernetes expands $(NAME) in container environment values and reads $$ as $; doubling every
// $ leaves the container exactly the value given.
std::string doubleDollars(std::string_view value) {
  std::string doubled;
  for (char c : value) {
    doubled += c;
    if (c == '$') doubled += '$';
  }
  return doubled;
}

Result<std::string> escaped(std::string_view setting, std::string_view value) {
  std::optional<std::string> text = EscapeYamlDoubleQuoted(value);
  if (!text) return Fail(std::string(setting) + " is not valid UTF-8");
  return *text;
}

}  // namespace

Result<std::string> RenderManifest(std::string_view manifestTemplate,
                                   const ManifestValues& values) {
  auto gateway = escaped("gateway", doubleDollars(values.gateway));
  if (!gateway) return std::unexpected(gateway.error());
  auto unit = escaped("organizational unit", doubleDollars(values.organizationalUnit));
  if (!unit) return std::unexpected(unit.error());
  auto cluster = escaped("cluster name", doubleDollars(values.clusterName));
  if (!cluster) return std::unexpected(cluster.error());
  // The token only goes into the Secret, which Kubernetes does not expand.
  auto token = escaped("gateway token", values.gatewayToken);
  if (!token) return std::unexpected(token.error());

  std::string text(manifestTemplate);
  // Filled before any value goes in, so that no value can alter the checksum.
  text::ReplaceAll(text, "GATEWAY_TOKEN_SHA256_PLACEHOLDER", Sha256Hex(values.gatewayToken));
  text::ReplaceAll(text, "GATEWAY_IP_PLACEHOLDER", *gateway);
  text::ReplaceAll(text, "OU_PLACEHOLDER", *unit);
  text::ReplaceAll(text, "CLUSTER_NAME_PLACEHOLDER", *cluster);
  text::ReplaceAll(text, "GATEWAY_TOKEN_PLACEHOLDER", *token);
  return text;
}

}  // namespace installer
