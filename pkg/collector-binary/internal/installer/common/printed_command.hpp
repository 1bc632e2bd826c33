#pragma once

#include <string>
#include <string_view>

#include "installer/common/os_names.hpp"
#include "os/environment.hpp"

namespace installer {

// Which kubeconfig and context a command printed for the operator must name, so that pasted
// into a shell it reaches the cluster this run reached: empty fields are left out.
struct PrintedTarget {
  std::string kubeconfig;
  std::string context;
};

// What the run settled, as the printed commands name it. The kubeconfig kubectl was given is
// named when it came from --kubeconfig (given), or when it is neither the operator's KUBECONFIG
// nor, without one, their ~/.kube/config: a plain kubectl would find those anyway, and would
// not find the sudo user's file or an administrator's fall-back.
PrintedTarget PrintedTargetFor(const Environment& env, std::string_view given,
                               std::string_view used, std::string_view context);

// " --kubeconfig FILE --context NAME", each part only when set, every value a shell word.
std::string TargetOptions(const PrintedTarget& target);

// The program's name followed by TargetOptions: how every printed kubectl command begins.
std::string PrintedCommand(std::string_view program, const PrintedTarget& target);

}  // namespace installer
