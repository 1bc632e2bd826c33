#include "installer/common/printed_command.hpp"

#include "text/shell_word.hpp"

namespace installer {

PrintedTarget PrintedTargetFor(const Environment& env, std::string_view given,
                               std::string_view used, std::string_view context) {
  PrintedTarget target{"", std::string(context)};
  if (used.empty()) return target;
  bool foundAnyway = false;
  if (given.empty()) {
    const std::string variable = env.Get("KUBECONFIG");
    const std::string home = env.Get("HOME");
    foundAnyway =
        variable.empty() ? !home.empty() && used == home + "/.kube/config" : used == variable;
  }
  if (!foundAnyway) target.kubeconfig = std::string(used);
  return target;
}

std::string TargetOptions(const PrintedTarget& target) {
  std::string options;
  if (!target.kubeconfig.empty()) options += " --kubeconfig " + text::ShellWord(target.kubeconfig);
  if (!target.context.empty()) options += " --context " + text::ShellWord(target.context);
  return options;
}

std::string PrintedCommand(std::string_view program, const PrintedTarget& target) {
  return std::string(program) + TargetOptions(target);
}

}  // namespace installer
