#pragma once

#include <optional>
#include <string>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// The cluster a run talks to, as the kubeconfig names it: read once, before anything is read
// from or changed in the cluster, so the operator sees which one it is.
struct ClusterTarget {
  std::optional<std::string> context;  // none when the kubeconfig has no current context
  std::string server;
  std::string said;  // what kubectl wrote before its answer (warnings), as it wrote it
};

// Reads the current context (the --context one when given: the runner puts it first) and its
// server in one local kubectl run. Fails, with the context's name, when the chosen context is
// not in the kubeconfig, and when kubectl cannot run or read the kubeconfig; a kubeconfig without
// a current context is no failure.
Result<ClusterTarget> ReadClusterTarget(CommandRunner& runner, const std::string& chosenContext);

// Whether a line (trimmed) is one of kubectl's log lines ("E1221 05:40:52.428781 ...").
bool IsKubectlLogLine(std::string_view line);
// kubectl's last line of output that is not one of its log lines ("E1221 05:40:52.428781 ..."),
// trimmed, as it is: what it says when it fails.
std::string KubectlMessage(std::string_view output);

// What kubectl said beside its answer, each line escaped, for standard error.
std::string ShownWarnings(const ClusterTarget& target);

// "Cluster: CONTEXT (SERVER)\n", escaped, or "Cluster: (no current context)\n".
std::string ClusterLine(const ClusterTarget& target);

}  // namespace installer
