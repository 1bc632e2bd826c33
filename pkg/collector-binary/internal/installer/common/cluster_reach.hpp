#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/common/printed_command.hpp"

namespace installer {

// Before the reason a run stops at a cluster it cannot talk to.
inline constexpr std::string_view kCannotReach = "cannot reach the cluster: ";

// What kubectl says when it cannot connect to the server or is not let in, as it says it
// (KubectlMessage, escaped); none when the output says something else.
std::optional<std::string> UnreachableMessage(std::string_view kubectlOutput);

// The hint line after the error of a cluster that cannot be reached.
std::string UnreachableHint(const PrintedTarget& target);

}  // namespace installer
