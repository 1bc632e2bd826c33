#include "installer/manifest/render.hpp"

#include <optional>
#include <span>
#include <vector>

#include "installer/manifest/kubelet_address.hpp"
#include "installer/manifest/sha256.hpp"
#include "installer/manifest/yaml_escape.hpp"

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

struct Fill {
  std::string_view placeholder;
  std::string_view value;
};

// One pass over the template: a value is copied out and never searched again, so a value that
// holds a placeholder's name (a cluster called GATEWAY_TOKEN_PLACEHOLDER) stays that text instead
// of pulling another value, the token above all, into a place it does not belong.
std::string FillOnce(std::string_view manifestTemplate, std::span<const Fill> fills) {
  std::string text;
  text.reserve(manifestTemplate.size());
  // Where each placeholder next occurs at or after the read position.
  std::vector<size_t> next(fills.size());
  for (size_t i = 0; i < fills.size(); ++i) next[i] = manifestTemplate.find(fills[i].placeholder);
  size_t at = 0;
  for (;;) {
    size_t first = 0;
    for (size_t i = 1; i < fills.size(); ++i)
      if (next[i] < next[first]) first = i;
    if (fills.empty() || next[first] == std::string_view::npos) break;
    text.append(manifestTemplate.substr(at, next[first] - at));
    text.append(fills[first].value);
    at = next[first] + fills[first].placeholder.size();
    for (size_t i = 0; i < fills.size(); ++i)
      if (next[i] < at) next[i] = manifestTemplate.find(fills[i].placeholder, at);
  }
  text.append(manifestTemplate.substr(at));
  return text;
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

  // The checksum is part of the same pass, so no value can stand in for it or alter it.
  const std::string checksum = Sha256Hex(values.gatewayToken);
  const Fill fills[] = {
      {"GATEWAY_TOKEN_SHA256_PLACEHOLDER", checksum},
      {"GATEWAY_IP_PLACEHOLDER", *gateway},
      {"OU_PLACEHOLDER", *unit},
      {"CLUSTER_NAME_PLACEHOLDER", *cluster},
      {"GATEWAY_TOKEN_PLACEHOLDER", *token},
  };
  if (!values.kubeletByIP) return FillOnce(manifestTemplate, fills);
  auto byIP = AddressKubeletByIP(manifestTemplate);
  if (!byIP) return std::unexpected(byIP.error());
  return FillOnce(*byIP, fills);
}

}  // namespace installer
