#include "installer/common/command.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "installer/common/os_names.hpp"
#include "installer/common/redactor_lines.hpp"
#include "os/process.hpp"
#include "os/termination.hpp"
#include "text/display.hpp"

namespace installer {
namespace {

// The environment a child starts with: the tool's own, pointed at the kubeconfig when one is given.
std::vector<std::string> ChildEnvironment(const Environment& env, const std::string& kubeconfig) {
  std::vector<std::string> entries = env.All();
  if (kubeconfig.empty()) return entries;
  // The found file replaces an inherited KUBECONFIG, even one kubectl would read as a list.
  std::erase_if(entries, [](const std::string& e) { return e.starts_with("KUBECONFIG="); });
  entries.push_back("KUBECONFIG=" + kubeconfig);
  return entries;
}

SpawnOutcome RunKeepingOutput(const std::string& name, const std::vector<std::string>& args,
                              const Environment& env, const std::string& kubeconfig,
                              ChildOutput output, const SpawnLimits& limits,
                              const LineSinks& sinks = {}) {
  std::vector<std::string> childEnv = ChildEnvironment(env, kubeconfig);
  Result<std::string> path = LookPath(name, env.Get("PATH"));
  if (!path) return {"", std::unexpected(path.error())};
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnAndWaitKeepingOutput(*path, argv, childEnv, output, limits, sinks);
}

Result<std::string> Run(const std::string& name, const std::vector<std::string>& args,
                        const Environment& env, const std::string& kubeconfig, ChildOutput output,
                        const SpawnLimits& limits, const LineSinks& sinks = {}) {
  SpawnOutcome ran = RunKeepingOutput(name, args, env, kubeconfig, output, limits, sinks);
  if (!ran.ended) return std::unexpected(ran.ended.error());
  return std::move(ran.output);
}

// kubectl's lines as they reach the terminal: redacted (a secret split over lines too), then
// through the display rule and cut. Shown as they come but for a line that may begin a secret,
// which waits for the next; Flush shows what is left once the program has ended.
constexpr size_t kShownLineBytes = 4096;
class ShownLines {
 public:
  ShownLines(Output& out, Stream stream, const Redactor& redactor)
      : lines_(std::make_shared<RedactedLines>(redactor, [&out, stream](std::string_view line) {
          std::string shown = text::ShowSafely(line, kShownLineBytes) + "\n";
          if (stream == Stream::kOut)
            out.Out(shown);
          else
            out.Err(shown);
        })) {}
  std::function<void(std::string_view)> Sink() const {
    return [lines = lines_](std::string_view line) {
      if (line.ends_with('\n')) line.remove_suffix(1);
      lines->Add(line);
    };
  }
  void Flush() const { lines_->Flush(); }

 private:
  std::shared_ptr<RedactedLines> lines_;
};

}  // namespace

const Redactor& CommandRunner::Redaction() const {
  static const Redactor noSecrets;
  return redactor_ ? *redactor_ : noSecrets;
}

std::string SystemCommandRunner::kubeconfigFor(const std::string& name) {
  // A path names a program the caller chose on purpose, with the environment as is.
  if (name != "kubectl") return "";
  // Searched once, at the first kubectl run: every run of the tool talks to the same cluster,
  // and the sudo-user line is said once.
  if (!kubeconfig_)
    kubeconfig_ = findKubeconfig(env_, out_, target_.kubeconfig, kubeconfigFallbacks_);
  return *kubeconfig_;
}

std::vector<std::string> SystemCommandRunner::argumentsFor(
    const std::string& name, const std::vector<std::string>& args) const {
  if (name != "kubectl" || target_.context.empty()) return args;
  std::vector<std::string> all{"--context", target_.context};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Result<std::string> SystemCommandRunner::runCaptured(const std::string& name,
                                                     const std::vector<std::string>& args,
                                                     size_t maxOutput) {
  const ShownLines err(out_, Stream::kErr, Redaction());
  Result<std::string> ran =
      Run(name, argumentsFor(name, args), env_, kubeconfigFor(name), ChildOutput::kCapture,
          {limits_.shortRun, limits_.grace, maxOutput}, {.out = {}, .err = err.Sink()});
  err.Flush();
  return ran;
}

Result<std::string> SystemCommandRunner::RunCommand(const std::string& name,
                                                    const std::vector<std::string>& args) {
  return runCaptured(name, args, limits_.maxCapturedOutput);
}

Result<std::string> SystemCommandRunner::RunListing(const std::string& name,
                                                    const std::vector<std::string>& args) {
  return runCaptured(name, args, limits_.maxListingOutput);
}

CombinedRun SystemCommandRunner::runCombined(const std::string& name,
                                             const std::vector<std::string>& args,
                                             size_t maxOutput) {
  SpawnOutcome ran =
      RunKeepingOutput(name, argumentsFor(name, args), env_, kubeconfigFor(name),
                       ChildOutput::kCaptureBoth, {limits_.shortRun, limits_.grace, maxOutput});
  return {std::move(ran.output), std::move(ran.ended)};
}

CombinedRun SystemCommandRunner::RunCommandCombined(const std::string& name,
                                                    const std::vector<std::string>& args) {
  return runCombined(name, args, limits_.maxCapturedOutput);
}

CombinedRun SystemCommandRunner::RunListingCombined(const std::string& name,
                                                    const std::vector<std::string>& args) {
  return runCombined(name, args, limits_.maxListingOutput);
}

Result<void> SystemCommandRunner::RunCommandWithOutput(const std::string& name,
                                                       const std::vector<std::string>& args,
                                                       TimeLimit limit) {
  std::chrono::milliseconds time = limit == TimeLimit::kLong ? limits_.longRun : limits_.shortRun;
  // kubectl's report still comes as it goes, a line at a time, but through the display rule.
  const ShownLines out(out_, Stream::kOut, Redaction()), err(out_, Stream::kErr, Redaction());
  Result<std::string> ran =
      Run(name, argumentsFor(name, args), env_, kubeconfigFor(name), ChildOutput::kInherit,
          {time, limits_.grace, 0}, {.out = out.Sink(), .err = err.Sink()});
  out.Flush();
  err.Flush();
  if (!ran) return std::unexpected(ran.error());
  return {};
}

PrintedTarget SystemCommandRunner::Printed() {
  return PrintedTargetFor(env_, target_.kubeconfig, kubeconfigFor("kubectl"), target_.context);
}

void SystemCommandRunner::OnSignalRun(const std::string& name,
                                      const std::vector<std::string>& args) {
  if (args.empty()) {
    TerminationSignalsHeld held;
    WithdrawUndo();
    return;
  }
  Result<std::string> path = LookPath(name, env_.Get("PATH"));
  if (!path) return;
  std::vector<std::string> argv{name};
  for (std::string& arg : argumentsFor(name, args)) argv.push_back(std::move(arg));
  std::vector<std::string> childEnv = ChildEnvironment(env_, kubeconfigFor(name));
  TerminationSignalsHeld held;
  (void)PublishUndo(*path, argv, childEnv);
}

void SystemCommandRunner::OnSignalSay(const std::string& line) {
  TerminationSignalsHeld held;
  (void)PublishLastWords(line);
}

std::unique_ptr<LineWatch> SystemCommandRunner::RunWatch(const std::string& name,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit) {
  const std::string kubeconfig = kubeconfigFor(name);
  Result<std::string> path = LookPath(name, env_.Get("PATH"));
  if (!path) return EndedWatch(path.error());
  std::vector<std::string> argv{name};
  std::vector<std::string> all = argumentsFor(name, args);
  argv.insert(argv.end(), all.begin(), all.end());
  return SpawnLineWatch(*path, argv, ChildEnvironment(env_, kubeconfig),
                        {limit, limits_.grace, limits_.maxCapturedOutput});
}

}  // namespace installer
