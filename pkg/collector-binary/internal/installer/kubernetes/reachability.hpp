#pragma once

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/namespace_seen.hpp"
#include "os/error.hpp"

namespace installer {

// Asks the server about the agent's namespace, the first thing every mode reads: fails with
// "cannot reach the cluster: MESSAGE" when kubectl cannot connect or is not let in, so that a
// run stops before it applies, reads or deletes anything. Any other failure is left to the
// steps that follow, which say what it means for them. Returns what the read found of the
// namespace, for the steps that would otherwise ask again.
Result<NamespaceSeen> CheckReachable(CommandRunner& runner);

}  // namespace installer
