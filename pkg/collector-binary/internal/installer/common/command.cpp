#include "installer/common/command.hpp"

#include <algorithm>

#include "installer/common/os/process.hpp"

namespace installer {
namespace {

// The environment a child starts with. Only the bare name "kubectl" is pointed at the found
// kubeconfig: a path names a program the caller chose on purpose, with the environment as is.
std::vector<std::string> ChildEnvironment(const std::string& name, const Environment& env,
                                          Output& out, const std::vector<std::string>& fallbacks) {
  std::vector<std::string> entries = env.All();
  if (name != "kubectl") return entries;
  std::string kubeconfig = findKubeconfig(env, out, fallbacks);
  if (kubeconfig.empty()) return entries;
  // The found file replaces an inherited KUBECONFIG, even one kubectl would read as a list.
  std::erase_if(entries, [](const std::string& e) { return e.starts_with("KUBECONFIG="); });
  entries.push_back("KUBECONFIG=" + kubeconfig);
  return entries;
}

Result<std::string> Run(const std::string& name, const std::vector<std::string>& args,
                        const Environment& env, Output& out,
                        const std::vector<std::string>& fallbacks, ChildOutput output,
                        const SpawnLimits& limits) {
  std::vector<std::string> childEnv = ChildEnvironment(name, env, out, fallbacks);
  Result<std::string> path = LookPath(name, env.Get("PATH"));
  if (!path) return std::unexpected(path.error());
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnAndWait(*path, argv, childEnv, output, limits);
}

}  // namespace

Result<std::string> SystemCommandRunner::RunCommand(const std::string& name,
                                                    const std::vector<std::string>& args) {
  return Run(name, args, env_, out_, kubeconfigFallbacks_, ChildOutput::kCapture,
             {limits_.shortRun, limits_.grace, limits_.maxCapturedOutput});
}

Result<std::string> SystemCommandRunner::RunListing(const std::string& name,
                                                    const std::vector<std::string>& args) {
  return Run(name, args, env_, out_, kubeconfigFallbacks_, ChildOutput::kCapture,
             {limits_.shortRun, limits_.grace, limits_.maxListingOutput});
}

Result<void> SystemCommandRunner::RunCommandWithOutput(const std::string& name,
                                                       const std::vector<std::string>& args,
                                                       TimeLimit limit) {
  std::chrono::milliseconds time = limit == TimeLimit::kLong ? limits_.longRun : limits_.shortRun;
  Result<std::string> ran = Run(name, args, env_, out_, kubeconfigFallbacks_, ChildOutput::kInherit,
                                {time, limits_.grace, 0});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace installer
