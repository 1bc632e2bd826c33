#pragma once

#include <string>
#include <vector>

#include "installer/common/os/error.hpp"

namespace installer {

// The program a command name stands for. A name with a slash is taken as it is; any other is
// searched in the directories of pathList (colon-separated, an empty entry meaning the current
// directory), and a program found through a relative directory is refused, so the current
// directory never decides which program runs.
Result<std::string> LookPath(const std::string& name, const std::string& pathList);

// Where a child's standard output goes: into a pipe the caller reads, or to the tool's own.
enum class ChildOutput { kCapture, kInherit };

// Starts the program at path with argv and env ("NAME=value" entries), standard input from the
// null device, standard error shared with the tool, default signal handling and nothing
// blocked, and waits for it to end. Returns what it wrote to standard output when captured
// (empty otherwise); fails when it could not start or did not exit with status 0.
Result<std::string> SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, ChildOutput output);

// Why a child with this wait status failed ("exit status 2", "signal: killed (core dumped)");
// empty for an exit with status 0.
std::string WaitStatusText(int status);

}  // namespace installer
