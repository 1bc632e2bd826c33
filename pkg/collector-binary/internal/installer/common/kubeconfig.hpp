#pragma once

#include <string>
#include <vector>

#include "installer/common/os/environment.hpp"
#include "installer/common/os/error.hpp"
#include "installer/common/os/output.hpp"

namespace installer {

// The --kubeconfig path; consulted first by findKubeconfig. Set once before the first run.
extern std::string kubeconfigOverride;

// Fails when the kubeconfig the operator named cannot be used: kubeconfigOverride naming a path
// that does not exist or, without it, a non-empty KUBECONFIG none of whose entries exists. A typo
// must stop the run, not send it to the cluster of some other kubeconfig.
Result<void> CheckNamedKubeconfig(const Environment& env);

// The cluster administrator's files, tried last.
std::vector<std::string> DefaultKubeconfigFallbacks();

// Finds the kubeconfig a kubectl child should use; empty when none was found. A non-empty
// KUBECONFIG is returned whole, for kubectl to merge, as is kubeconfigOverride. Runs the whole
// search at every call and prints the sudo-user line each time it finds that file.
std::string findKubeconfig(
    const Environment& env, Output& out,
    const std::vector<std::string>& fallbacks = DefaultKubeconfigFallbacks());

}  // namespace installer
