#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/printed_command.hpp"
#include "os/output.hpp"

namespace installer {

// One object of the manifest: its kind ("ClusterRole") and name.
struct ManifestObject {
  std::string kind, name;
  bool operator==(const ManifestObject&) const = default;
};
// Every object of the rendered manifest, in its order.
std::vector<ManifestObject> ManifestObjects(std::string_view manifest);

// Before the apply of a first install: the manifest's cluster-wide objects (beside the
// namespace) that are not in the cluster, which the apply then creates. None when they cannot
// be read: then none is taken for this run's.
std::vector<ManifestObject> AbsentClusterObjects(CommandRunner& runner,
                                                 const std::vector<ManifestObject>& objects);

// After the failed apply of a first install, removes what this run made where that is safe:
// the namespace, which did not exist before, when it holds nothing but what the manifest and the
// cluster's own controllers put there, and the cluster-wide objects that were absent. Says what
// it removed and what it left.
void RemoveWhatThisRunMade(CommandRunner& runner, Output& out,
                           const std::vector<ManifestObject>& objects,
                           const std::vector<ManifestObject>& absentBefore);

// "may be partly installed; remove it with: zandrel-k8s-agent --uninstall ..." after "The agent",
// with the options that reach the run's cluster.
std::string PartlyInstalled(const PrintedTarget& target);

}  // namespace installer
