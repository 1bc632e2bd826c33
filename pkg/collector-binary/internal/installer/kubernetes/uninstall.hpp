#pragma once

#include <string>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// The kubectl runs that remove the agent: its namespace with everything in it, then the
// cluster-wide role and binding, which a namespace deletion leaves behind. Neither fails when
// the objects are already gone.
std::vector<std::vector<std::string>> UninstallCommands();

// Runs them in order with their output passed through.
Result<void> Uninstall(CommandRunner& runner);

}  // namespace installer
