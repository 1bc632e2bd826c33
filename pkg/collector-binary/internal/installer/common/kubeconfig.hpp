#pragma once

#include <string>
#include <vector>

#include "installer/common/os/environment.hpp"
#include "installer/common/os/output.hpp"

namespace installer {

// The --kubeconfig path; consulted first by findKubeconfig. Set once before the first run.
extern std::string kubeconfigOverride;

// The cluster administrator's files, tried last.
std::vector<std::string> DefaultKubeconfigFallbacks();

// Finds the kubeconfig a kubectl child should use; empty when none was found. Runs the whole
// search again at every call and prints the sudo-user line each time it finds that file.
std::string findKubeconfig(
    const Environment& env, Output& out,
    const std::vector<std::string>& fallbacks = DefaultKubeconfigFallbacks());

}  // namespace installer
