#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/common/agent_settings.hpp"

namespace testsupport {

// manifestTemplate (the compiled-in one unless given) rendered for settings with the manifest
// tests' values of the run (gateway gw:4318, unit u1, cluster c1, token tok unless given, installed
// by zandrel-k8s-agent 1.0.0 at 2026-01-05T10:00:00Z), as its YAML documents; a template that does
// not render fails the test and gives none.
std::vector<YAML::Node> RenderedDocuments(
    const installer::AgentSettings& settings,
    std::string_view manifestTemplate = installer::agentManifestTemplate,
    const std::string& token = "tok");

}  // namespace testsupport
