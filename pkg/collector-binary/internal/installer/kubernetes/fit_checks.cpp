/*
 * Asks the cluster through kubectl whether the image pull Secret and the priority class named in
 * the settings are there, and words the refusal when one is not. CheckFitSettings looks at the
 * Secret first and returns at the first refusal, so a run reports one problem at a time. A setting
 * left empty costs no query. The commands in the hints, which PullSecretCommand helps to build,
 * are only text for the operator and are not run here.
 */
#include "installer/kubernetes/fit_checks.hpp"

#include "installer/common/printed_command.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"
#include "text/go_quote.hpp"
#include "text/shell_word.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

constexpr std::string_view kPullSecretType = "kubernetes.io/dockerconfigjson";

// Every cluster has these two; a query could only be refused by a narrow role.
bool IsSystemPriorityClass(std::string_view name) {
  return name == "system-node-critical" || name == "system-cluster-critical";
}

}  // namespace

std::string PullSecretCommand(std::string_view secret, std::string_view registry,
                              std::string_view kubectl) {
  // Keeps the host and port and drops the path: "reg.corp:5000/hub" gives "reg.corp:5000". Without
  // a slash, find returns npos and substr keeps the whole string.
  const std::string server =
      registry.empty() ? "SERVER" : text::ShellWord(registry.substr(0, registry.find('/')));
  return std::string(kubectl) + " create secret docker-registry " + text::ShellWord(secret) +
         " -n " + kAgentNamespace + " --docker-server=" + server +
         " --docker-username=USER --docker-password=PASSWORD";
}

FitCheck CheckFitSettings(CommandRunner& runner, const AgentSettings& settings) {
  const std::string kubectl = PrintedCommand("kubectl", runner.Printed());
  if (!settings.imagePullSecret.empty()) {
    // With --ignore-not-found a missing Secret is a successful run with empty output. A failed run
    // therefore means that the question could not be answered, and the two get different messages
    // below.
    auto type = runner.RunCommand("kubectl",
                                  {"get", "secret", settings.imagePullSecret, "-n", kAgentNamespace,
                                   "--ignore-not-found", "-o", "jsonpath={.type}"});
    const std::string hint =
        "\n  Hint: create it, then run again (the namespace " + std::string(kAgentNamespace) +
        " is kept for it): " +
        PullSecretCommand(settings.imagePullSecret, settings.imageRegistry, kubectl);
    const std::string name = text::GoQuote(settings.imagePullSecret);
    if (!type)
      return {FitRefusal::kPullSecret,
              "cannot read the image pull secret " + name + ": " + Shown(type.error().message)};
    std::string_view found = text::TrimSpace(*type);
    if (found.empty())
      return {FitRefusal::kPullSecret, "the image pull secret " + name +
                                           " is not in the namespace " + kAgentNamespace + hint};
    // The hint deletes before it creates, because kubectl create refuses a name that is already
    // taken.
    if (found != kPullSecretType)
      return {FitRefusal::kPullSecret,
              "the image pull secret " + name + " has the type " + text::ShowSafely(found, 100) +
                  ", not " + std::string(kPullSecretType) +
                  "\n  Hint: delete it and create it again, then run again: " + kubectl +
                  " delete secret " + text::ShellWord(settings.imagePullSecret) + " -n " +
                  kAgentNamespace + "; " +
                  PullSecretCommand(settings.imagePullSecret, settings.imageRegistry, kubectl)};
  }
  if (!settings.priorityClass.empty() && !IsSystemPriorityClass(settings.priorityClass)) {
    // The output format does not matter beyond being empty or not: a class that exists prints its
    // name, a missing one prints nothing.
    auto listed = runner.RunCommand("kubectl", {"get", "priorityclass", settings.priorityClass,
                                                "--ignore-not-found", "-o", "name"});
    const std::string name = text::GoQuote(settings.priorityClass);
    if (!listed)
      return {FitRefusal::kPriorityClass,
              "cannot read the priority class " + name + ": " + Shown(listed.error().message)};
    if (text::TrimSpace(*listed).empty())
      return {FitRefusal::kPriorityClass,
              "the priority class " + name +
                  " does not exist in the cluster\n  Hint: create it, or give --priority-class "
                  "system-node-critical (always there)"};
  }
  // The defaults of FitCheck, kNone and an empty message, mean that nothing stands in the way.
  return {};
}

}  // namespace installer
