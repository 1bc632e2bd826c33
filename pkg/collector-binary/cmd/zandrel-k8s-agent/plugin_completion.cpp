#include "zandrel-k8s-agent/plugin_completion.hpp"

#include <algorithm>
#include <chrono>

#include "text/strings.hpp"
#include "zandrel-k8s-agent/app.hpp"
#include "zandrel-k8s-agent/options.hpp"

namespace app {
namespace {

std::string WithoutDashes(std::string_view word) {
  for (int i = 0; i < 2 && word.starts_with('-'); ++i) word.remove_prefix(1);
  return std::string(word);
}

// A word typed as "~/..." names a file in the home folder: the shell has not expanded it.
std::string ExpandedHome(const std::string& path, const installer::Environment& env) {
  return path.starts_with("~/") ? env.Get("HOME") + path.substr(1) : path;
}

Completion Values(const std::string& name, const std::string& prefix, const std::string& kubeconfig,
                  const ContextLister& contexts) {
  const ValueChoices choices = OptionValues(name);
  Completion completion;
  std::vector<std::string> offered;
  switch (choices.kind) {
    case ValueChoices::Kind::kFiles:
      return {{}, kCompleteDefault};
    case ValueChoices::Kind::kContexts:
      offered = contexts(kubeconfig);
      break;
    case ValueChoices::Kind::kWords:
      offered.assign(choices.words.begin(), choices.words.end());
      break;
    case ValueChoices::Kind::kNothing:
      break;
  }
  for (std::string& value : offered)
    if (!value.empty() && value.starts_with(prefix))
      completion.candidates.push_back(std::move(value));
  return completion;
}

}  // namespace

Completion Complete(const std::vector<std::string>& words, const ContextLister& contexts) {
  if (words.empty()) return Complete({""}, contexts);
  const std::string& current = words.back();
  std::string kubeconfig;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || !word.starts_with('-') || word == "--") return {};  // options ended
    const std::string name = WithoutDashes(word);
    if (size_t equals = name.find('='); equals != std::string::npos) {
      if (name.substr(0, equals) == "kubeconfig") kubeconfig = name.substr(equals + 1);
    } else if (TakesValue(name)) {
      if (i + 2 == words.size()) return Values(name, current, kubeconfig, contexts);
      if (name == "kubeconfig") kubeconfig = words[i + 1];
      ++i;
    }
  }
  if (current.size() > 1 && current.starts_with('-')) {
    const std::string name = WithoutDashes(current);
    if (size_t equals = name.find('='); equals != std::string::npos)
      return TakesValue(name.substr(0, equals))
                 ? Values(name.substr(0, equals), name.substr(equals + 1), kubeconfig, contexts)
                 : Completion{};
  }
  const bool oneDash = current.size() > 1 && current[0] == '-' && current[1] != '-';
  Completion completion;
  for (std::string& spelling : OptionSpellings(oneDash ? "-" : "--"))
    if (spelling.starts_with(current)) completion.candidates.push_back(std::move(spelling));
  return completion;
}

std::string CompletionAnswer(const Completion& completion) {
  std::string answer;
  for (const std::string& candidate : completion.candidates) answer += candidate + "\n";
  return answer + ":" + std::to_string(completion.directive) + "\n";
}

bool IsKubectlCompleter(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::string_view program = args[0];
  return program.substr(program.rfind('/') + 1) == kKubectlCompleter;
}

int RunKubectlCompleter(const std::vector<std::string>& args, const installer::Environment& env,
                        installer::Output& out) {
  const SecretFreeEnvironment childEnv(env);
  const ContextLister contexts = [&](const std::string& kubeconfig) {
    std::vector<std::string> argv = {"kubectl", "config", "get-contexts", "-o", "name"};
    if (!kubeconfig.empty()) argv.push_back("--kubeconfig=" + ExpandedHome(kubeconfig, env));
    std::vector<std::string> names;
    auto path = installer::LookPath("kubectl", env.Get("PATH"));
    if (!path) return names;
    // A Tab that waits longer than this is worse than one that offers nothing.
    const installer::SpawnLimits limits{std::chrono::seconds(5), std::chrono::seconds(1),
                                        1024 * 1024};
    auto listed = installer::SpawnAndWaitKeepingOutput(*path, argv, childEnv.All(),
                                                       installer::ChildOutput::kCapture, limits,
                                                       {.out = {}, .err = [](std::string_view) {}});
    if (!listed.ended) return names;
    for (std::string_view rest = listed.output; !rest.empty();) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      if (std::string_view name = text::TrimSpace(rest.substr(0, end)); !name.empty())
        names.emplace_back(name);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return names;
  };
  const std::vector<std::string> words(args.begin() + 1, args.end());
  out.Out(CompletionAnswer(Complete(words, contexts)));
  return out.AllWritten() ? 0 : 1;
}

}  // namespace app
