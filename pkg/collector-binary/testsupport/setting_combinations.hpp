#pragma once

#include <vector>

#include "installer/common/agent_settings.hpp"

namespace testsupport {

// The combinations of settings the manifest tests render: each setting that changes the pods'
// environment or the per-node agent's template, alone, at its edges, and all together.
struct NamedSettings {
  const char* name;
  installer::AgentSettings settings;
};
inline const std::vector<NamedSettings> kSettingCombinations = {
    {"defaults", {}},
    {"kubelet by ip", {.kubeletAddress = "ip"}},
    {"proxy", {.proxy = "http://proxy.corp:3128", .noProxy = ".corp,10.0.0.0/8"}},
    {"proxy with a password", {.proxy = "http://user:pa$$word@proxy.corp:3128"}},
    {"no-proxy with a dollar", {.proxy = "http://proxy.corp:3128", .noProxy = "$(OU),.corp"}},
    {"least memory", {.agentMemory = "128Mi", .clusterAgentMemory = "128Mi"}},
    {"most memory", {.agentMemory = "64Gi", .clusterAgentMemory = "64Gi"}},
    {"all together",
     {.imageRegistry = "mirror.corp/hub",
      .imagePullSecret = "pull",
      .kubeletAddress = "ip",
      .proxy = "http://proxy.corp:3128",
      .noProxy = ".corp",
      .priorityClass = "high",
      .agentMemory = "2Gi",
      .clusterAgentMemory = "1Gi"}},
};

}  // namespace testsupport
