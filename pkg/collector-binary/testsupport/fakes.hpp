#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/output.hpp"
#include "os/sleeper.hpp"

namespace testsupport {

// Records what the tool printed, per stream and interleaved.
class RecordingOutput : public installer::Output {
 public:
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  // Fails with writeFailure once a test has set it; what is written is recorded all the same.
  installer::Result<void> AllWritten() const override;

  // The width of the terminal standard output stands for; 0: not a terminal.
  size_t TerminalColumns(installer::Stream stream) const override {
    return stream == installer::Stream::kOut ? columns : 0;
  }
  size_t columns = 0;

  std::string writeFailure;

  std::string out;
  std::string err;
  // Both streams in the order written, stderr text marked as "<err>text</err>".
  std::string combined;
};

// Counts sleeps instead of sleeping; its clock moves by the sleeps, by what a scripted watch
// waits and by what a test advances it (the time its runs would take).
class CountingSleeper : public installer::Sleeper {
 public:
  void Sleep(std::chrono::seconds duration) override {
    ++count;
    total += duration;
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    ++count;
    total += duration;
  }
  std::chrono::steady_clock::time_point Now() const override {
    return (realTime ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) +
           total + advanced;
  }
  void Advance(std::chrono::milliseconds duration) { advanced += duration; }
  // The clock also runs on between sleeps, as the real kubectl's watch waits for real.
  bool realTime = false;
  int count = 0;
  std::chrono::milliseconds total{0};
  std::chrono::milliseconds advanced{0};
};

// Answers commands from a script and records every call. The key of a command is its name and
// arguments joined by single spaces ("kubectl config current-context").
class FakeRunner : public installer::CommandRunner {
 public:
  struct Reply {
    // captured standard output (RunCommand), or both streams, kept on failure too
    // (RunCommandCombined); unused by passed-through runs
    std::string output;
    std::string error;  // empty: success; otherwise the runner's error message
  };

  // Queues replies for a command; the last one repeats once the queue is down to it.
  void On(const std::string& key, Reply reply);
  // When set, every call also writes a marker into the output so tests can see the order.
  void EchoInto(RecordingOutput* output) { echo_ = output; }
  // Called on every call before the script is consulted, for commands whose arguments are not
  // known in advance or for checks while a command runs; a reply it returns replaces the
  // script's, std::nullopt leaves the call to the script.
  using Hook = std::function<std::optional<Reply>(const std::string& name,
                                                  const std::vector<std::string>& args)>;
  void Intercept(Hook hook) { hook_ = std::move(hook); }

  installer::Result<std::string> RunCommand(const std::string& name,
                                            const std::vector<std::string>& args) override;
  installer::CombinedRun RunCommandCombined(const std::string& name,
                                            const std::vector<std::string>& args) override;
  installer::Result<void> RunCommandWithOutput(
      const std::string& name, const std::vector<std::string>& args,
      installer::TimeLimit limit = installer::TimeLimit::kShort) override;
  installer::PrintedTarget Printed() override { return printed; }
  void OnSignalRun(const std::string& name, const std::vector<std::string>& args) override {
    std::string key = name;
    for (const std::string& arg : args) key += " " + arg;
    onSignal.push_back("run: " + (args.empty() ? std::string() : key));
  }
  void OnSignalSay(const std::string& line) override { onSignal.push_back("say: " + line); }

  // What a signal would have done, in the order set: "run: KEY" ("run: " withdrawn), "say: LINE".
  std::vector<std::string> onSignal;

  // What Printed returns: the target a test's printed commands must name.
  installer::PrintedTarget printed;

  // How a scripted watch goes: lines at their times since it started, then its end, if it ends
  // before its limit ("" for an exit with status 0).
  struct WatchScript {
    std::vector<std::pair<std::chrono::milliseconds, std::string>> lines;
    std::optional<std::pair<std::chrono::milliseconds, std::string>> end;
  };
  // Queues a script for a watch; the last one repeats. An unscripted watch fails at once with
  // "exit status 1". The scripted times pass on clock, which the runner's watches need.
  void OnWatch(const std::string& key, WatchScript script);
  void UseClock(CountingSleeper* clock) { clock_ = clock; }
  std::unique_ptr<installer::LineWatch> RunWatch(const std::string& name,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) override;

  // keys, in order; passed-through runs prefixed with "> ", runs capturing both streams with
  // "& ", watches with "~ "
  std::vector<std::string> calls;
  std::vector<installer::TimeLimit> limits;  // the limit of each passed-through run, in order
  std::vector<std::string> requestTimeouts;  // each captured run's --request-timeout, in order

 private:
  std::string KeyOf(const std::string& name, std::vector<std::string> args);
  Reply Next(const std::string& key);
  Reply Answer(const std::string& name, const std::vector<std::string>& args,
               const std::string& key);
  std::map<std::string, std::deque<Reply>> replies_;
  RecordingOutput* echo_ = nullptr;
  Hook hook_;
  std::map<std::string, std::deque<WatchScript>> watches_;
  CountingSleeper* clock_ = nullptr;
};

// A successful run that printed output, and a run that exited with status 1.
inline FakeRunner::Reply Ok(std::string output) { return {std::move(output), ""}; }
inline const FakeRunner::Reply kExitOne{"", "exit status 1"};

}  // namespace testsupport
