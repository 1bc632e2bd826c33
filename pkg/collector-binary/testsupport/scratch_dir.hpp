#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A fresh directory for one test, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file below the directory (creating folders on the way) and returns its path.
  std::string Write(const std::string& relative, const std::string& content, int mode = 0644) const;
  // Names of the entries directly in a folder (the scratch root when relative is empty).
  std::vector<std::string> List(const std::string& relative = "") const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

// Runs a program to its end, with the given environment ("NAME=value" entries) and standard
// input, and returns what it wrote to each stream and how it ended.
struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when a signal ended it
  int signal = 0;
};
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input = "", const std::string& cwd = "");

// A program started by StartProcess, running until Wait; killed and reaped if never waited for.
class StartedProcess {
 public:
  StartedProcess(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}
  StartedProcess(StartedProcess&& other) noexcept;
  StartedProcess& operator=(StartedProcess&&) = delete;
  ~StartedProcess();

  pid_t pid() const { return pid_; }
  // True until the program has ended.
  bool Running() const;
  // Reads what it writes to its end, and how it ended.
  ProcessResult Wait();

 private:
  pid_t pid_;
  int outFd_, errFd_;
};

// Where a started program's standard output or standard error goes.
enum class Sink {
  kPipe,        // read by the test
  kClosedPipe,  // a pipe whose reader has gone
  kFull,        // the device that is always full
};

struct StartOptions {
  std::string cwd = {};          // the test's own when empty
  bool ownProcessGroup = false;  // leads a new process group, so a test can signal all of it
  Sink out = Sink::kPipe;
  Sink err = Sink::kPipe;
  // Started with these ignored (as nohup does); every other signal starts at its default.
  std::vector<int> ignored = {};
};

// Starts a program with the given environment and an empty standard input, and returns at once.
StartedProcess StartProcess(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const StartOptions& options = {});

// True once the process has ended: gone, or a zombie nobody reaps (an orphan, where the first
// process of a container reaps none).
bool Ended(pid_t pid);

// The helper program of testsupport/child_main.cpp.
std::string HelperProgram();

// The process environment as "NAME=value" entries, with some names replaced or removed
// (an empty value in overrides removes the variable).
std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace testsupport
