#include "installer/kubernetes/uninstall.hpp"

#include "installer/kubernetes/installer.hpp"
#include "text/strings.hpp"

namespace installer {

std::vector<std::vector<std::string>> UninstallCommands() {
  return {
      {"delete", "namespace", kAgentNamespace, "--ignore-not-found"},
      {"delete", "clusterrole,clusterrolebinding", kNodeAgentName, "--ignore-not-found"},
  };
}

bool NothingInstalled(CommandRunner& runner, const NamespaceSeen& namespaceSeen) {
  if (!namespaceSeen.Missing()) return false;
  auto present = runner.RunCommand("kubectl", {"get", std::string("clusterrole/") + kNodeAgentName,
                                               std::string("clusterrolebinding/") + kNodeAgentName,
                                               "--ignore-not-found", "-o", "name"});
  return present && text::TrimSpace(*present).empty();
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
