#include "installer/kubernetes/reachability.hpp"

#include "installer/common/cluster_reach.hpp"

namespace installer {

Result<NamespaceSeen> CheckReachable(CommandRunner& runner) {
  CombinedRun asked = runner.RunCommandCombined("kubectl", NamespaceFieldsArgs());
  if (asked.ended) return SeenNamespace(asked.output);
  if (auto unreachable = UnreachableMessage(asked.output))
    return Fail(std::string(kCannotReach) + *unreachable);
  return NamespaceSeen{};
}

}  // namespace installer
