#include "installer/kubernetes/uninstall.hpp"

#include "installer/common/agent_settings.hpp"
#include "installer/kubernetes/installer.hpp"

namespace installer {

std::vector<std::string> AgentNamespacedObjects() {
  return {std::string("daemonset/") + kNodeAgentName,
          std::string("deployment/") + kClusterAgentName, "configmap/zdr-k8s-agent-config",
          "configmap/zdr-k8s-cluster-agent-config", std::string("serviceaccount/") + kNodeAgentName,
          // Left by an install before the operator's Secret took its place.
          "secret/" + std::string(kOwnTokenSecret)};
}

std::vector<std::vector<std::string>> UninstallCommands(bool keepNamespace) {
  std::vector<std::string> first = {"delete", "namespace", kAgentNamespace, "--ignore-not-found"};
  if (keepNamespace) {
    first = {"delete"};
    for (const std::string& object : AgentNamespacedObjects()) first.push_back(object);
    for (const char* arg : {"-n", kAgentNamespace, "--ignore-not-found"}) first.push_back(arg);
  }
  return {first,
          {"delete", "clusterrole,clusterrolebinding", kNodeAgentName, "--ignore-not-found"}};
}

Result<void> Uninstall(CommandRunner& runner, bool keepNamespace) {
  const auto commands = UninstallCommands(keepNamespace);
  if (auto deleted = runner.RunCommandWithOutput("kubectl", commands[0], TimeLimit::kLong);
      !deleted)
    return Wrap(keepNamespace ? "failed to delete the agent: " : "failed to delete namespace: ",
                deleted.error());
  if (auto deleted = runner.RunCommandWithOutput("kubectl", commands[1], TimeLimit::kLong);
      !deleted)
    return Wrap("failed to delete cluster role: ", deleted.error());
  return {};
}

}  // namespace installer
