#pragma once

#include <string>

#include "installer/common/command.hpp"
#include "installer/common/config.hpp"
#include "installer/common/os_names.hpp"

namespace app {

// The name the collectors give the cluster: the one given, else the --context's, else the
// current context's (read at the run's start, kubectl asked when it was not), else
// "default-cluster". Prints where a name not given came from, or why none was found.
std::string SettleClusterName(const installer::Config& config, installer::CommandRunner& runner,
                              installer::Output& out);

}  // namespace app
