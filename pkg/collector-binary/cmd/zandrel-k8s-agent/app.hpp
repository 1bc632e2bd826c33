#pragma once

#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"

namespace app {

// The version shown in the version line, the help screen and the banner; fixed at build time.
inline constexpr const char* Version = ZKA_VERSION;

// One run of the tool: reads the options (args[0] is the program's name as invoked), runs the
// deployment and returns the exit status.
int Run(const std::vector<std::string>& args, installer::Platform& platform);

}  // namespace app
