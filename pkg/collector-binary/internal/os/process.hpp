#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.hpp"

namespace os {

// The program a command name stands for. A name with a slash is taken as it is; any other is
// searched in the directories of pathList (colon-separated, an empty entry meaning the current
// directory), and a program found through a relative directory is refused, so the current
// directory never decides which program runs.
Result<std::string> LookPath(const std::string& name, const std::string& pathList);

// Where a child's standard output goes: into a pipe the caller reads, or to the tool's own;
// kCaptureBoth sends its standard error into the same pipe, interleaved as written.
enum class ChildOutput { kCapture, kInherit, kCaptureBoth };

// How far one child may go before it is stopped: SIGTERM, and SIGKILL after the grace.
struct SpawnLimits {
  std::chrono::milliseconds time;   // from its start to its end and the end of its output
  std::chrono::milliseconds grace;  // between SIGTERM and SIGKILL
  size_t maxCaptured;               // bytes of captured output; passed-through output is free
};

// Starts the program at path with argv and env ("NAME=value" entries), standard input from the
// null device, standard error shared with the tool, default signal handling and nothing
// blocked, and waits for it to end. Returns what it wrote to standard output when captured
// (empty otherwise); fails when it could not start, did not exit with status 0, or went past
// a limit ("kubectl timed out after 1m0s", "kubectl output exceeds 1 MiB", named by argv[0]).
// While it runs it is published for the termination handler.
Result<std::string> SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, ChildOutput output,
                                 const SpawnLimits& limits);

// What a child printed into the pipe, kept whatever the outcome, and how it ended: the
// failures of SpawnAndWait.
struct SpawnOutcome {
  std::string output;
  Result<void> ended;
};
// Where the lines of a child's streams go instead of the tool's own streams, as they come: each
// line with its newline (the last one perhaps without), a line longer than kLongestLine cut
// there and the rest of it dropped. With kCapture, err takes standard error; with kInherit, out
// and err take both streams. An empty one leaves its stream as it was.
struct LineSinks {
  std::function<void(std::string_view)> out, err;
};
inline constexpr size_t kLongestLine = 1024 * 1024;

SpawnOutcome SpawnAndWaitKeepingOutput(const std::string& path,
                                       const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env, ChildOutput output,
                                       const SpawnLimits& limits, const LineSinks& sinks = {});

// What a watched child gave at one wait: a whole line (without its newline), nothing by the
// end of the wait, or its end and how it ended (the failures of SpawnAndWait).
struct LineEvent {
  enum class Kind { kLine, kQuiet, kEnded };
  Kind kind = Kind::kQuiet;
  std::string line;
  Result<void> ended = {};
};

// A long-running child whose standard output is read a line at a time as it comes. It is
// stopped (SIGTERM to its group, SIGKILL after the grace) when it goes past its time, when a
// line goes past its bound, and when this goes away before it has ended.
class LineWatch {
 public:
  virtual ~LineWatch() = default;
  // Waits at most wait for the next line; once it has ended, says so at every call.
  virtual LineEvent Next(std::chrono::milliseconds wait) = 0;
};

// A watch that has already ended, as a child that could not start has.
std::unique_ptr<LineWatch> EndedWatch(Error error);

// Starts the program as SpawnAndWait does, its standard output read a line at a time and its
// standard error dropped (nothing raw reaches the terminal; a watch that fails is followed by
// runs that say why);
// limits.maxCaptured bounds each line ("kubectl output line exceeds 64 KiB").
std::unique_ptr<LineWatch> SpawnLineWatch(const std::string& path,
                                          const std::vector<std::string>& argv,
                                          const std::vector<std::string>& env,
                                          const SpawnLimits& limits);

// Why a child with this wait status failed ("exit status 2", "signal: killed (core dumped)");
// empty for an exit with status 0.
std::string WaitStatusText(int status);

}  // namespace os
