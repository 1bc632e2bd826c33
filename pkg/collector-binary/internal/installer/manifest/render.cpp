#include "installer/manifest/render.hpp"

#include <optional>
#include <span>
#include <vector>

#include "installer/common/agent_settings.hpp"
#include "installer/manifest/sha256.hpp"
#include "installer/manifest/yaml_escape.hpp"

namespace installer {
namespace {

// Kubernetes expands $(NAME) in container environment values and reads $$ as $; doubling every
// $ leaves the container exactly the value given.
std::string doubleDollars(std::string_view value) {
  std::string doubled;
  for (char c : value) {
    doubled += c;
    if (c == '$') doubled += '$';
  }
  return doubled;
}

Result<std::string> escaped(std::string_view setting, std::string_view value) {
  std::optional<std::string> text = EscapeYamlDoubleQuoted(value);
  if (!text) return Fail(std::string(setting) + " is not valid UTF-8");
  return *text;
}

struct Fill {
  std::string_view placeholder;
  std::string_view value;
};

// One pass over the template: a value is copied out and never searched again, so a value that
// holds a placeholder's name (a cluster called GATEWAY_TOKEN_PLACEHOLDER) stays that text instead
// of pulling another value, the token above all, into a place it does not belong.
std::string FillOnce(std::string_view manifestTemplate, std::span<const Fill> fills) {
  std::string text;
  text.reserve(manifestTemplate.size());
  // Where each placeholder next occurs at or after the read position.
  std::vector<size_t> next(fills.size());
  for (size_t i = 0; i < fills.size(); ++i) next[i] = manifestTemplate.find(fills[i].placeholder);
  size_t at = 0;
  for (;;) {
    size_t first = 0;
    for (size_t i = 1; i < fills.size(); ++i)
      if (next[i] < next[first]) first = i;
    if (fills.empty() || next[first] == std::string_view::npos) break;
    text.append(manifestTemplate.substr(at, next[first] - at));
    text.append(fills[first].value);
    at = next[first] + fills[first].placeholder.size();
    for (size_t i = 0; i < fills.size(); ++i)
      if (next[i] < at) next[i] = manifestTemplate.find(fills[i].placeholder, at);
  }
  text.append(manifestTemplate.substr(at));
  return text;
}

// The template with the lines that end in "# when: NAME" kept, without that comment, when NAME
// is among conditions, and dropped otherwise.
std::string KeepLinesFor(std::string_view manifestTemplate,
                         std::span<const std::string_view> conditions) {
  static constexpr std::string_view kMarker = "  # when: ";
  std::string text;
  text.reserve(manifestTemplate.size());
  while (!manifestTemplate.empty()) {
    size_t end = manifestTemplate.find('\n');
    std::string_view line = manifestTemplate.substr(0, end);
    manifestTemplate.remove_prefix(end == std::string_view::npos ? manifestTemplate.size()
                                                                 : end + 1);
    if (size_t marker = line.rfind(kMarker); marker != std::string_view::npos) {
      std::string_view condition = line.substr(marker + kMarker.size());
      bool wanted = false;
      for (std::string_view name : conditions) wanted = wanted || name == condition;
      if (!wanted) continue;
      line = line.substr(0, marker);
    }
    text.append(line);
    if (end != std::string_view::npos) text += '\n';
  }
  return text;
}

// The value of the literal block "config.yaml: |" in the ConfigMap named name, as a YAML reader
// gives it (and Kubernetes stores it): the block's indentation taken off each line, its final
// line breaks clipped to one.
std::string ConfigOf(std::string_view manifest, std::string_view name) {
  size_t at = manifest.find("\n  name: " + std::string(name) + "\n");
  if (at == std::string_view::npos) return "";
  static constexpr std::string_view kKey = "\n  config.yaml: |\n";
  at = manifest.find(kKey, at);
  if (at == std::string_view::npos) return "";
  std::string_view rest = manifest.substr(at + kKey.size());
  std::string value;
  size_t indent = std::string_view::npos;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    const bool blank = line.find_first_not_of(' ') == std::string_view::npos;
    if (!blank) {
      size_t spaces = line.find_first_not_of(' ');
      if (indent == std::string_view::npos) indent = spaces;
      if (spaces < indent) break;
    }
    value += blank && line.size() <= indent ? "" : std::string(line.substr(indent));
    value += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  while (value.ends_with("\n\n")) value.pop_back();
  return value;
}

// The hosts the collectors reach directly: themselves, the cluster's services and its API
// server, and what the operator adds. Only the gateway goes through the proxy. Each $(NAME)
// is Kubernetes' expansion of a variable set before NO_PROXY; the operator's entries have their
// $ doubled, so they stay as given.
std::string NoProxyList(bool nodeAgent, const AgentSettings& settings) {
  std::vector<std::string> entries = {"localhost", "127.0.0.1",      "::1",
                                      ".svc",      ".cluster.local", "$(KUBERNETES_SERVICE_HOST)"};
  // The node's kubelet, as the per-node collector addresses it.
  if (nodeAgent) entries.push_back("$(K8S_NODE_NAME)");
  std::string list;
  for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
  if (!settings.noProxy.empty()) list += "," + doubleDollars(settings.noProxy);
  return list;
}

}  // namespace

std::string CollectorImage(std::string_view registry) {
  return registry.empty() ? std::string(kCollectorImage)
                          : std::string(registry) + "/" + std::string(kCollectorImage);
}

std::string BusyboxImage(std::string_view registry) {
  return registry.empty() ? std::string(kBusyboxImage)
                          : std::string(registry) + "/" + std::string(kBusyboxRepositoryPath);
}

Result<std::string> RenderManifest(std::string_view manifestTemplate,
                                   const ManifestValues& values) {
  auto gateway = escaped("gateway", doubleDollars(values.gateway));
  if (!gateway) return std::unexpected(gateway.error());
  auto unit = escaped("organizational unit", doubleDollars(values.organizationalUnit));
  if (!unit) return std::unexpected(unit.error());
  auto cluster = escaped("cluster name", doubleDollars(values.clusterName));
  if (!cluster) return std::unexpected(cluster.error());
  // The token only goes into the Secret, which Kubernetes does not expand.
  auto token = escaped("gateway token", values.gatewayToken);
  if (!token) return std::unexpected(token.error());

  const AgentSettings& settings = values.settings;
  std::vector<std::string_view> conditions;
  const bool proxyInSecret = ProxyHasPassword(settings.proxy);
  if (!settings.proxy.empty()) conditions.push_back("proxy");
  if (!settings.proxy.empty())
    conditions.push_back(proxyInSecret ? "proxy-in-secret" : "proxy-in-env");
  if (!settings.priorityClass.empty()) conditions.push_back("priority-class");
  if (!settings.imagePullSecret.empty()) conditions.push_back("image-pull-secret");
  const std::string kept = KeepLinesFor(manifestTemplate, conditions);

  // The memory limiter's figures are numbers of our own, filled before the configurations'
  // checksums are taken: those cover each config.yaml exactly as applied.
  const MemoryFigures nodeMemory = MemoryFiguresFor(settings.agentMemory, kNodeAgentMemory);
  const MemoryFigures clusterMemory =
      MemoryFiguresFor(settings.clusterAgentMemory, kClusterAgentMemory);
  const std::string nodeLimit = std::to_string(nodeMemory.limitMib),
                    nodeSpike = std::to_string(nodeMemory.spikeLimitMib),
                    clusterLimit = std::to_string(clusterMemory.limitMib),
                    clusterSpike = std::to_string(clusterMemory.spikeLimitMib);
  const Fill figures[] = {
      {"NODE_LIMIT_MIB_PLACEHOLDER", nodeLimit},
      {"NODE_SPIKE_LIMIT_MIB_PLACEHOLDER", nodeSpike},
      {"CLUSTER_LIMIT_MIB_PLACEHOLDER", clusterLimit},
      {"CLUSTER_SPIKE_LIMIT_MIB_PLACEHOLDER", clusterSpike},
  };
  const std::string configured = FillOnce(kept, figures);
  const std::string nodeConfig = Sha256Hex(ConfigOf(configured, "zdr-k8s-agent-config"));
  const std::string clusterConfig = Sha256Hex(ConfigOf(configured, "zdr-k8s-cluster-agent-config"));

  struct Named {
    std::string_view setting;
    std::string value;
  };
  const Named plain[] = {
      // Only the Secret is not expanded by Kubernetes.
      {"proxy", proxyInSecret ? settings.proxy : doubleDollars(settings.proxy)},
      {"node no-proxy list", NoProxyList(true, settings)},
      {"cluster no-proxy list", NoProxyList(false, settings)},
      {"image", CollectorImage(settings.imageRegistry)},
      {"image", BusyboxImage(settings.imageRegistry)},
      {"priority class", settings.priorityClass},
      {"image pull secret", settings.imagePullSecret},
      {"memory", nodeMemory.limit},
      {"memory", nodeMemory.request},
      {"memory", clusterMemory.limit},
      {"memory", clusterMemory.request},
      {"install record", values.installedBy},
      {"install record", values.installedAt},
      {"settings record", SettingsRecord(settings)},
  };
  std::vector<std::string> escapedValues;
  for (const Named& named : plain) {
    auto text = escaped(named.setting, named.value);
    if (!text) return std::unexpected(text.error());
    escapedValues.push_back(std::move(*text));
  }

  // The checksums are part of the same pass, so no value can stand in for them or alter them.
  // The Secret's checksum covers all its data: a new proxy password rolls the pods as a new
  // token does.
  const std::string secret =
      Sha256Hex(proxyInSecret ? values.gatewayToken + '\0' + settings.proxy : values.gatewayToken);
  const Fill fills[] = {
      {"SECRET_SHA256_PLACEHOLDER", secret},
      {"NODE_CONFIG_SHA256_PLACEHOLDER", nodeConfig},
      {"CLUSTER_CONFIG_SHA256_PLACEHOLDER", clusterConfig},
      {"GATEWAY_IP_PLACEHOLDER", *gateway},
      {"OU_PLACEHOLDER", *unit},
      {"CLUSTER_NAME_PLACEHOLDER", *cluster},
      {"GATEWAY_TOKEN_PLACEHOLDER", *token},
      {"PROXY_URL_PLACEHOLDER", escapedValues[0]},
      {"NODE_NO_PROXY_PLACEHOLDER", escapedValues[1]},
      {"CLUSTER_NO_PROXY_PLACEHOLDER", escapedValues[2]},
      {"COLLECTOR_IMAGE_PLACEHOLDER", escapedValues[3]},
      {"BUSYBOX_IMAGE_PLACEHOLDER", escapedValues[4]},
      {"PRIORITY_CLASS_PLACEHOLDER", escapedValues[5]},
      {"IMAGE_PULL_SECRET_PLACEHOLDER", escapedValues[6]},
      {"NODE_MEMORY_LIMIT_PLACEHOLDER", escapedValues[7]},
      {"NODE_MEMORY_REQUEST_PLACEHOLDER", escapedValues[8]},
      {"CLUSTER_MEMORY_LIMIT_PLACEHOLDER", escapedValues[9]},
      {"CLUSTER_MEMORY_REQUEST_PLACEHOLDER", escapedValues[10]},
      {"INSTALLED_BY_PLACEHOLDER", escapedValues[11]},
      {"INSTALLED_AT_PLACEHOLDER", escapedValues[12]},
      {"SETTINGS_PLACEHOLDER", escapedValues[13]},
  };
  return FillOnce(configured, fills);
}

}  // namespace installer
