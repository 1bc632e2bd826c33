#pragma once

#include <string>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// The agent's objects in its namespace, as kubectl names them ("daemonset/zdr-k8s-agent"): what
// an uninstall deletes one by one when the namespace stays.
std::vector<std::string> AgentNamespacedObjects();

// The kubectl runs that remove the agent: its namespace with everything in it, then the
// cluster-wide role and binding, which a namespace deletion leaves behind. Neither fails when
// the objects are already gone. With keepNamespace (it holds the operator's token Secret, which
// the tool never deletes), the agent's own objects in it instead of the namespace.
std::vector<std::vector<std::string>> UninstallCommands(bool keepNamespace = false);

// Runs them in order with their output passed through.
Result<void> Uninstall(CommandRunner& runner, bool keepNamespace = false);

}  // namespace installer
