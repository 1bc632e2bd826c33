#include "installer/kubernetes/uninstall.hpp"

#include "installer/kubernetes/installer.hpp"

namespace installer {

std::vector<std::vector<std::string>> UninstallCommands() {
  return {
      {"delete", "namespace", kAgentNamespace, "--ignore-not-found"},
      {"delete", "clusterrole,clusterrolebinding", kNodeAgentName, "--ignore-not-found"},
  };
}

Result<void> Uninstall(CommandRunner& runner) {
  const auto commands = UninstallCommands();
  if (auto deleted = runner.RunCommandWithOutput("kubectl", commands[0], TimeLimit::kLong);
      !deleted)
    return Wrap("failed to delete namespace: ", deleted.error());
  if (auto deleted = runner.RunCommandWithOutput("kubectl", commands[1], TimeLimit::kLong);
      !deleted)
    return Wrap("failed to delete cluster role: ", deleted.error());
  return {};
}

}  // namespace installer
