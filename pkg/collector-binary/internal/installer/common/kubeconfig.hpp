#pragma once

#include <string>
#include <vector>

#include "installer/common/os/environment.hpp"
#include "installer/common/os/error.hpp"
#include "installer/common/os/output.hpp"

namespace installer {

// The --kubeconfig path; consulted first by findKubeconfig. Set once before the first run.
extern std::string kubeconfigOverride;

// Fails when kubeconfigOverride names a path that does not exist: a typo must stop the run, not
// send it to the cluster of some other kubeconfig.
Result<void> CheckKubeconfigOverride();

// The cluster administrator's files, tried last.
std::vector<std::string> DefaultKubeconfigFallbacks();

// Finds the kubeconfig a kubectl child should use; empty when none was found. A KUBECONFIG
// list with an entry that exists is returned whole, for kubectl to merge. Runs the whole
// search again at every call and prints the sudo-user line each time it finds that file.
std::string findKubeconfig(
    const Environment& env, Output& out,
    const std::vector<std::string>& fallbacks = DefaultKubeconfigFallbacks());

}  // namespace installer
