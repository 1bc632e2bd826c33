#pragma once

#include <string>
#include <vector>

namespace e2e {

// The lines of a run's output that are the tool's own and wider than 80 columns. Not the
// tool's own, and so not counted: what kubectl prints through it (its apply and delete lines,
// the report's three listings, its standard error), the data the standard output carries with
// --dry-run, -o and --completion, and the option parser's listing after a usage error's first
// line. The data check's table counts. A line may be wider where a command to paste begins
// within the 80 columns (it stays on one line whatever its width), or where it is one word.
std::vector<std::string> LinesWiderThanEighty(const std::vector<std::string>& args,
                                              const std::string& out, const std::string& err,
                                              int exitCode);

}  // namespace e2e
