#pragma once

#include <string>
#include <string_view>

namespace app {

// The script of --completion for one of kShells, made from the option table, so that it
// offers every option the parser takes and no other: the option names in the forms the parser
// reads, and the values the table's choices give (files, the kubeconfig's contexts, fixed
// words). Empty for another shell.
std::string CompletionScript(std::string_view shell);

}  // namespace app
