#include "installer/manifest/render.hpp"

namespace installer {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

Result<std::string> RenderManifest(std::string_view manifestTemplate,
                                   const ManifestValues& values) {
  std::string text(manifestTemplate);
  ReplaceAll(text, "GATEWAY_IP_PLACEHOLDER", values.gateway);
  ReplaceAll(text, "OU_PLACEHOLDER", values.organizationalUnit);
  ReplaceAll(text, "CLUSTER_NAME_PLACEHOLDER", values.clusterName);
  ReplaceAll(text, "GATEWAY_TOKEN_PLACEHOLDER", values.gatewayToken);
  return text;
}

}  // namespace installer
