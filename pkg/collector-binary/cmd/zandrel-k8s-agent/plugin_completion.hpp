#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/os_names.hpp"

namespace app {

// The program kubectl runs to complete "kubectl zandrel-agent ...": "kubectl_complete-" and
// the plugin's name, with the plugin's words typed so far, the last the one being completed.
inline constexpr std::string_view kKubectlCompleter = "kubectl_complete-zandrel_agent";

// The directives of kubectl's completion answer: let the shell complete file names when no
// candidate is given, or offer nothing else.
inline constexpr int kCompleteDefault = 0;
inline constexpr int kCompleteNoFiles = 4;

struct Completion {
  std::vector<std::string> candidates;
  int directive = kCompleteNoFiles;
};

// The kubeconfig's context names ("" for the one kubectl finds); empty when none can be read.
using ContextLister = std::function<std::vector<std::string>(const std::string& kubeconfig)>;

// The candidates for the last of words (what follows the tool's name), read as the parser reads
// the command line: option names in the form begun, the value of a text option (of
// "--name=value" the value alone, as kubectl's own completion gives it).
Completion Complete(const std::vector<std::string>& words, const ContextLister& contexts);

// The answer as kubectl reads it: one candidate a line, then the directive as ":N".
std::string CompletionAnswer(const Completion& completion);

// Runs as kubectl's completer when args[0] names it: prints the answer and returns 0. kubectl
// is asked for the contexts with env, within a short time; what it says on standard error is
// dropped, since it would land in the middle of the operator's line.
bool IsKubectlCompleter(const std::vector<std::string>& args);
int RunKubectlCompleter(const std::vector<std::string>& args, const installer::Environment& env,
                        installer::Output& out);

}  // namespace app
