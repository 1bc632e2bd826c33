#include "installer/kubernetes/reachability.hpp"

#include "installer/common/cluster_reach.hpp"
#include "installer/kubernetes/installer.hpp"

namespace installer {

Result<void> CheckReachable(CommandRunner& runner) {
  CombinedRun asked = runner.RunCommandCombined(
      "kubectl", {"get", "namespace", kAgentNamespace, "--ignore-not-found", "-o", "name"});
  if (asked.ended) return {};
  if (auto unreachable = UnreachableMessage(asked.output))
    return Fail(std::string(kCannotReach) + *unreachable);
  return {};
}

}  // namespace installer
