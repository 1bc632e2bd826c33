#include "installer/kubernetes/reachability.hpp"

#include "installer/common/cluster_reach.hpp"

namespace installer {

Result<NamespaceSeen> CheckReachable(CommandRunner& runner) {
  CombinedRun asked = runner.RunCommandCombined("kubectl", NamespaceFieldsArgs());
  if (asked.ended) return SeenNamespace(asked.output);
  // What kubectl said is shown, cut: the secrets go before any of it is cut.
  if (auto unreachable = UnreachableMessage(runner.Redacted(asked.output)))
    return Fail(std::string(kCannotReach) + *unreachable);
  return NamespaceSeen{};
}

}  // namespace installer
