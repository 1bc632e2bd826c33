#include "installer/kubernetes/installed_agent.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

constexpr std::string_view kToolName = "zandrel-k8s-agent ";

// Kubernetes reads $$ in an environment value as $; the manifest doubles every $ of a value.
std::string Undoubled(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    text += value[i];
    if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '$') ++i;
  }
  return text;
}

std::string StringAt(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::vector<std::string> InstalledAgentArgs() {
  return {"get",
          "daemonset",
          kNodeAgentName,
          "-n",
          kAgentNamespace,
          "--ignore-not-found",
          "-o",
          "jsonpath={.metadata.annotations}{\"\\n\"}{.spec.template.spec.containers[0].env}"
          "{\"\\n\"}{.spec.template.metadata.annotations}"};
}

InstalledAgent ParseInstalledAgent(std::string_view printed) {
  InstalledAgent agent;
  if (text::TrimSpace(printed).empty()) return agent;
  agent.found = true;
  std::string_view rest = printed;
  std::string_view annotationsLine = TakeLine(rest);
  std::string_view envLine = TakeLine(rest);
  std::string_view templateLine = TakeLine(rest);

  nlohmann::json annotations = ParseJson(annotationsLine);
  if (annotations.is_object()) {
    agent.installedBy = StringAt(annotations, kInstalledByAnnotation);
    agent.installedAt = StringAt(annotations, kInstalledAtAnnotation);
    agent.tokenExpiresAt = StringAt(annotations, kTokenExpiresAtAnnotation);
    if (annotations.contains(std::string(kSettingsAnnotation)))
      agent.settings = ReadSettingsRecord(StringAt(annotations, kSettingsAnnotation));
  }
  nlohmann::json pods = ParseJson(text::TrimSpace(templateLine));
  if (pods.is_object()) {
    agent.secretChecksum = StringAt(pods, "checksum/secret");
    agent.restartedAt = StringAt(pods, "kubectl.kubernetes.io/restartedAt");
  }
  nlohmann::json env = ParseJson(text::TrimSpace(envLine));
  if (env.is_array())
    for (const nlohmann::json& variable : env) {
      if (!variable.is_object()) continue;
      const std::string name = StringAt(variable, "name");
      const std::string value = Undoubled(StringAt(variable, "value"));
      if (name == "GATEWAY_OTLP_ENDPOINT")
        agent.gateway = value.starts_with("https://") ? value.substr(8) : value;
      if (name == "OU") agent.unit = value;
      if (name == "K8S_CLUSTER_NAME") agent.clusterName = value;
    }
  return agent;
}

Result<InstalledAgent> ReadInstalledAgent(CommandRunner& runner) {
  auto printed = runner.RunCommand("kubectl", InstalledAgentArgs());
  if (!printed) return std::unexpected(printed.error());
  return ParseInstalledAgent(*printed);
}

Result<SettledSettings> MergeSettings(const AgentSettings& given,
                                      const std::vector<std::string>& givenNames,
                                      const std::optional<RecordedSettings>& recorded) {
  SettledSettings settled{given, {}};
  if (!recorded) return settled;
  auto isGiven = [&](std::string_view name) {
    return std::ranges::find(givenNames, name) != givenNames.end();
  };
  if (recorded->proxyHadPassword && !isGiven("proxy"))
    return Fail("the installed agent's proxy has a password: give --proxy again");
  for (const SettingField& setting : SettingFields()) {
    const std::string& value = recorded->settings.*setting.field;
    if (isGiven(setting.name) || value.empty()) continue;
    settled.settings.*setting.field = value;
    settled.kept.push_back(std::string(setting.name) + "=" + value);
  }
  return settled;
}

bool IsNewerVersion(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& version) {
    std::uint64_t number = 0;
    while (!version.empty() && version.front() >= '0' && version.front() <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(version.front() - '0');
      version.remove_prefix(1);
    }
    if (!version.empty()) version.remove_prefix(1);
    return number;
  };
  while (!a.empty() || !b.empty()) {
    std::uint64_t x = next(a), y = next(b);
    if (x != y) return x > y;
  }
  return false;
}

std::string SettingsList(const AgentSettings& settings) {
  std::string list;
  for (const SettingField& setting : SettingFields()) {
    const std::string& value = settings.*setting.field;
    if (value.empty()) continue;
    const std::string shown =
        setting.field == &AgentSettings::proxy ? ProxyWithoutPassword(value) : value;
    list += (list.empty() ? "" : ", ") + std::string(setting.name) + "=" + shown;
  }
  return list;
}

InstalledAgent ShownRecord(InstalledAgent agent, const CommandRunner& runner) {
  const size_t own = agent.installedBy.starts_with(kToolName) ? kToolName.size() : 0;
  agent.installedBy =
      agent.installedBy.substr(0, own) + runner.Redacted(agent.installedBy.substr(own));
  for (std::string* text : {&agent.installedAt, &agent.gateway, &agent.unit, &agent.clusterName})
    *text = runner.Redacted(*text);
  if (agent.settings)
    for (const SettingField& setting : SettingFields())
      agent.settings->settings.*setting.field =
          runner.Redacted(agent.settings->settings.*setting.field);
  return agent;
}

Result<InstalledAgent> ShownRecord(const Result<InstalledAgent>& installed,
                                   const CommandRunner& runner) {
  if (!installed) return installed;
  return ShownRecord(*installed, runner);
}

std::string InstalledLines(const Result<InstalledAgent>& installed) {
  if (!installed)
    return "Installed: could not be read (" + Shown(installed.error().message) + ")\n";
  const std::string where = "gateway " + Shown(installed->gateway) + "; unit " +
                            Shown(installed->unit) + "; cluster name " +
                            Shown(installed->clusterName) + "\n";
  if (installed->installedBy.empty())
    return "Installed: by an earlier version (no record); " + where;
  std::string lines = "Installed: by " + text::ShowSafely(installed->installedBy, 100) + " at " +
                      text::ShowSafely(installed->installedAt, 100) + "; " + where;
  if (installed->settings) {
    const std::string list = SettingsList(installed->settings->settings);
    lines +=
        "Settings: " + (list.empty() ? std::string("the defaults") : text::ShowSafely(list, 2000)) +
        (installed->settings->proxyHadPassword ? " (the proxy with a password)" : "") + "\n";
  }
  return lines;
}

Result<void> SettleAgentSettings(Config& config, CommandRunner& runner, Output& out, bool dryRun,
                                 const NamespaceSeen& namespaceSeen) {
  // No DaemonSet in a namespace that is not there: taken as the empty answer of the read.
  auto installed = namespaceSeen.Missing() ? Result<InstalledAgent>(ParseInstalledAgent(""))
                                           : ReadInstalledAgent(runner);
  if (!installed) {
    if (!dryRun) return Wrap("failed to read the installed agent's settings: ", installed.error());
    out.Out("[WARN] Could not read the installed agent's settings: " +
            Shown(installed.error().message) + "\n");
    return {};
  }
  auto settled = MergeSettings(config.Settings, config.GivenSettings, installed->settings);
  if (!settled) return std::unexpected(settled.error());
  config.Settings = std::move(settled->settings);
  if (!settled->kept.empty()) {
    std::string line = "Settings kept from the installed agent: ";
    // NAME=VALUE: the value was read from the cluster, the name is the tool's.
    for (size_t i = 0; i < settled->kept.size(); ++i) {
      const std::string& kept = settled->kept[i];
      const size_t equals = kept.find('=') + 1;
      line += (i == 0 ? "" : ", ") + kept.substr(0, equals) + runner.Redacted(kept.substr(equals));
    }
    out.Out(text::ShowSafely(line, 2000) + "\n");
  }
  std::string_view by = installed->installedBy;
  if (by.starts_with(kToolName) && IsNewerVersion(by.substr(kToolName.size()), ZKA_VERSION))
    out.Out("[WARN] The agent was installed by zandrel-k8s-agent " +
            text::ShowSafely(by.substr(kToolName.size()), 40) + ", newer than this " + ZKA_VERSION +
            "\n");
  return {};
}

}  // namespace installer
