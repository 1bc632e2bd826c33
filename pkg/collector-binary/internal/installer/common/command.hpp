#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/common/kubeconfig.hpp"
#include "installer/common/os_names.hpp"
#include "installer/common/printed_command.hpp"
#include "installer/common/redactor.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/output.hpp"
#include "os/process.hpp"

namespace installer {

// How long a run may take before it is stopped: kShort for queries and listings, kLong for runs
// that change the cluster (apply, delete).
enum class TimeLimit { kShort, kLong };

// The output of a run with both streams captured, and how the run ended.
struct CombinedRun {
  std::string output;
  Result<void> ended;
};

// Runs a program to its end, one at a time. A name without a slash is looked up on PATH; the
// arguments go to the program as a list, with no shell in between.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Returns what the program wrote to standard output; its standard error passes through to
  // the tool's own standard error as it arrives.
  virtual Result<std::string> RunCommand(const std::string& name,
                                         const std::vector<std::string>& args) = 0;
  // Like RunCommand, with the larger output bound of the cluster listings.
  virtual Result<std::string> RunListing(const std::string& name,
                                         const std::vector<std::string>& args) {
    return RunCommand(name, args);
  }
  // Returns what the program wrote to both streams, interleaved as written, whatever its end,
  // and how it ended; bounded like RunCommand. For runs whose messages the tool shows itself.
  virtual CombinedRun RunCommandCombined(const std::string& name,
                                         const std::vector<std::string>& args) = 0;
  // Like RunCommandCombined, with the larger output bound of the cluster listings: for answers
  // that may carry many warnings.
  virtual CombinedRun RunListingCombined(const std::string& name,
                                         const std::vector<std::string>& args) {
    return RunCommandCombined(name, args);
  }
  // Connects the program's standard output and standard error to the tool's own.
  virtual Result<void> RunCommandWithOutput(const std::string& name,
                                            const std::vector<std::string>& args,
                                            TimeLimit limit = TimeLimit::kShort) = 0;
  // The kubeconfig and context that commands printed for the operator name, so that they reach
  // the cluster these runs reach; settles the kubeconfig when no kubectl has run yet.
  virtual PrintedTarget Printed() { return {}; }
  // What a termination signal does beyond stopping the running child, should one end the run
  // from now on: run this command (to undo a step half done; no arguments withdraw it), and
  // say this line on standard error ("" withdraws it).
  virtual void OnSignalRun(const std::string& name, const std::vector<std::string>& args) {
    (void)name;
    (void)args;
  }
  virtual void OnSignalSay(const std::string& line) { (void)line; }
  // Starts a long-running program (kubectl's --watch) whose standard output is read a line at a
  // time as it comes, stopped after limit; each line is bounded like RunCommand's output. A run
  // that cannot start is a watch that has ended. Short runs may be made while it goes on.
  virtual std::unique_ptr<LineWatch> RunWatch(const std::string& name,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) {
    (void)args, (void)limit;
    return EndedWatch(Error{name + ": no watch in this runner"});
  }
  // The run's secrets, kept out of the cluster's text: the runner redacts what it shows of its
  // programs itself, and the readers of what it returns redact what they show of that. The
  // redactor is made again when a secret is settled, and this follows it.
  void RedactWith(const Redactor& redactor) { redactor_ = &redactor; }
  // The redactor given, or one of no secrets.
  const Redactor& Redaction() const;
  std::string Redacted(std::string_view text) const { return Redaction().Apply(text); }

 private:
  const Redactor* redactor_ = nullptr;
};

// How long a run may take and how much of its output is read; tests pass tiny ones.
struct RunLimits {
  std::chrono::milliseconds shortRun = std::chrono::seconds(60);  // every captured run
  std::chrono::milliseconds longRun = std::chrono::minutes(10);
  std::chrono::milliseconds grace = std::chrono::seconds(5);  // from SIGTERM to SIGKILL
  size_t maxCapturedOutput = 1024 * 1024;
  size_t maxListingOutput = 16 * 1024 * 1024;  // RunListing
};

// Which cluster every kubectl run talks to, as the operator chose it; empty fields were not given.
struct KubectlTarget {
  std::string kubeconfig = "";  // --kubeconfig: comes before the search
  std::string context = "";     // --context: passed to every kubectl run
};

// Starts real child processes, each stopped when it goes past its limits. For the bare name
// "kubectl" it points the child at the kubeconfig found by findKubeconfig, which runs once, at the
// first kubectl run, and holds for every later one, and puts "--context NAME" first among its
// arguments when a context was chosen.
class SystemCommandRunner : public CommandRunner {
 public:
  // The fall-back kubeconfig paths can be replaced, so tests do not depend on the machine's.
  SystemCommandRunner(const Environment& env, Output& out, KubectlTarget target = {},
                      std::vector<std::string> kubeconfigFallbacks = DefaultKubeconfigFallbacks(),
                      RunLimits limits = {})
      : env_(env),
        out_(out),
        target_(std::move(target)),
        kubeconfigFallbacks_(std::move(kubeconfigFallbacks)),
        limits_(limits) {}
  Result<std::string> RunCommand(const std::string& name,
                                 const std::vector<std::string>& args) override;
  Result<std::string> RunListing(const std::string& name,
                                 const std::vector<std::string>& args) override;
  CombinedRun RunCommandCombined(const std::string& name,
                                 const std::vector<std::string>& args) override;
  CombinedRun RunListingCombined(const std::string& name,
                                 const std::vector<std::string>& args) override;
  Result<void> RunCommandWithOutput(const std::string& name, const std::vector<std::string>& args,
                                    TimeLimit limit = TimeLimit::kShort) override;
  PrintedTarget Printed() override;
  void OnSignalRun(const std::string& name, const std::vector<std::string>& args) override;
  void OnSignalSay(const std::string& line) override;
  std::unique_ptr<LineWatch> RunWatch(const std::string& name, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) override;

 private:
  // The kubeconfig for a child of this name: empty for anything but the bare "kubectl".
  std::string kubeconfigFor(const std::string& name);
  // The arguments a child of this name gets: the context first for the bare "kubectl".
  std::vector<std::string> argumentsFor(const std::string& name,
                                        const std::vector<std::string>& args) const;
  // A run whose standard output is kept, bounded to maxOutput bytes.
  Result<std::string> runCaptured(const std::string& name, const std::vector<std::string>& args,
                                  size_t maxOutput);
  // A run that keeps both output streams, bounded to maxOutput bytes.
  CombinedRun runCombined(const std::string& name, const std::vector<std::string>& args,
                          size_t maxOutput);

  const Environment& env_;
  Output& out_;
  KubectlTarget target_;
  std::vector<std::string> kubeconfigFallbacks_;
  RunLimits limits_;
  std::optional<std::string> kubeconfig_;  // set at the first kubectl run
};

}  // namespace installer
