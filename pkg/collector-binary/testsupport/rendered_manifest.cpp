#include "testsupport/rendered_manifest.hpp"

#include <gtest/gtest.h>

#include "installer/manifest/render.hpp"

namespace testsupport {

std::vector<YAML::Node> RenderedDocuments(const installer::AgentSettings& settings,
                                          std::string_view manifestTemplate,
                                          const std::string& token) {
  auto rendered =
      installer::RenderManifest(manifestTemplate, {.gateway = "gw:4318",
                                                   .organizationalUnit = "u1",
                                                   .clusterName = "c1",
                                                   .gatewayToken = token,
                                                   .settings = settings,
                                                   .installedBy = "zandrel-k8s-agent 1.0.0",
                                                   .installedAt = "2026-01-05T10:00:00Z"});
  EXPECT_TRUE(rendered) << rendered.error().message;
  return YAML::LoadAll(rendered.value_or(""));
}

}  // namespace testsupport
