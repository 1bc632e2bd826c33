#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/namespace_seen.hpp"
#include "os/error.hpp"
#include "os/output.hpp"
#include "os/sleeper.hpp"

namespace installer {

// What the checks before the apply learnt that the rollout wait uses.
struct PreflightSeen {
  // The namespace's PodSecurity level would refuse the per-node agent's pods.
  bool podSecurityWarned = false;
  // A check could not run, so the pre-flight stopped there.
  bool skipped = false;
  // This run made the namespace, for the checks (a first install).
  bool createdNamespace = false;
  // The cluster refused the manifest only because the agent's namespace is still being deleted
  // (a refusal's own clean-up, or an uninstall just before): nothing else was checked.
  bool namespaceTerminating = false;
};

// Asks the cluster whether it would take the manifest at manifestPath, without changing
// anything but, on a first install, the namespace (applied from namespacePath, since the
// namespaced objects cannot be tried without it, and deleted again when the cluster refuses).
// Prints what it finds; a check that cannot run is skipped with a warning. Fails only when the
// cluster refuses the manifest, with kubectl's message and, for a known cause, a hint line.
// The namespace is read only when namespaceSeen holds no fields.
Result<PreflightSeen> RunPreflight(CommandRunner& runner, Output& out,
                                   const std::string& manifestPath,
                                   const std::string& namespacePath,
                                   const NamespaceSeen& namespaceSeen);

// Waits, a read every 2 s on the sleeper's clock, until the agent's namespace is gone, at most
// kNamespaceGoneLimit, saying so first and with a dot per read that still finds it. Fails when
// it is still there at the end.
inline constexpr std::chrono::seconds kNamespaceGoneLimit{60};
Result<void> WaitForNamespaceGone(CommandRunner& runner, Output& out, Sleeper& sleeper);

// The Namespace document of a rendered manifest, "" when it has none.
std::string NamespaceDocument(std::string_view manifest);

}  // namespace installer
