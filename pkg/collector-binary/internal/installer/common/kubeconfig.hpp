#pragma once

#include <string>
#include <vector>

#include "installer/common/os_names.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/output.hpp"

namespace installer {

// Fails when the kubeconfig the operator named cannot be used: the --kubeconfig path (override,
// empty when not given) naming a path that does not exist or, without it, a non-empty KUBECONFIG
// none of whose entries exists. A typo must stop the run, not send it to the cluster of some
// other kubeconfig.
Result<void> CheckNamedKubeconfig(const Environment& env, const std::string& override);

// The cluster administrator's files, tried last.
std::vector<std::string> DefaultKubeconfigFallbacks();

// Finds the kubeconfig a kubectl child should use; empty when none was found. A non-empty
// KUBECONFIG is returned whole, for kubectl to merge, as is the --kubeconfig path (override),
// which comes first. Runs the whole search at every call and prints the sudo-user line each time
// it finds that file.
std::string findKubeconfig(
    const Environment& env, Output& out, const std::string& override = "",
    const std::vector<std::string>& fallbacks = DefaultKubeconfigFallbacks());

}  // namespace installer
