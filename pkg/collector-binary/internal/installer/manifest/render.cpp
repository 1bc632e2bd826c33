#include "installer/manifest/render.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/common/agent_settings.hpp"
#include "installer/manifest/kubelet_address.hpp"
#include "installer/manifest/sha256.hpp"
#include "installer/manifest/yaml_escape.hpp"
#include "installer/token/token_expiry.hpp"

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
// of pulling another value, the token above all, into a place it does not belong. Every
// placeholder ends in _PLACEHOLDER and none holds that text before its end, so the pass looks for
// that ending alone and then asks which placeholder ends there.
std::string FillOnce(std::string_view manifestTemplate, std::span<const Fill> fills) {
  // Searched from its P: a search goes from one occurrence of the first byte to the next, and the
  // template is full of underscores.
  static constexpr std::string_view kEnding = "PLACEHOLDER";
  std::string text;
  text.reserve(manifestTemplate.size() + manifestTemplate.size() / 8);
  size_t at = 0;
  for (size_t found = manifestTemplate.find(kEnding); found != std::string_view::npos;
       found = manifestTemplate.find(kEnding, found + kEnding.size())) {
    const size_t end = found + kEnding.size();
    const Fill* match = nullptr;
    for (const Fill& fill : fills) {
      const size_t size = fill.placeholder.size();
      if (size > end - at || manifestTemplate.substr(end - size, size) != fill.placeholder)
        continue;
      if (!match || size > match->placeholder.size()) match = &fill;
    }
    if (!match) continue;
    text.append(manifestTemplate.substr(at, end - match->placeholder.size() - at));
    text.append(match->value);
    at = end;
  }
  text.append(manifestTemplate.substr(at));
  return text;
}

// The template with the lines that end in "# when: NAME" kept, without that comment, when NAME
// is among conditions, and dropped otherwise.
std::string KeepLinesFor(std::string_view manifestTemplate,
                         std::span<const std::string_view> conditions) {
  // Searched from its #, which is rarer than the spaces before it.
  static constexpr std::string_view kMarker = "# when: ";
  std::string text;
  text.reserve(manifestTemplate.size());
  size_t at = 0;
  for (size_t marker = manifestTemplate.find(kMarker); marker != std::string_view::npos;
       marker = manifestTemplate.find(kMarker, marker + kMarker.size())) {
    if (marker < 2 || manifestTemplate.substr(marker - 2, 2) != "  ") continue;
    const size_t lineStart = manifestTemplate.rfind('\n', marker) + 1;  // npos + 1 is 0
    const size_t lineEnd = std::min(manifestTemplate.find('\n', marker), manifestTemplate.size());
    std::string_view condition =
        manifestTemplate.substr(marker + kMarker.size(), lineEnd - marker - kMarker.size());
    bool wanted = false;
    for (std::string_view name : conditions) wanted = wanted || name == condition;
    text.append(manifestTemplate.substr(at, (wanted ? marker - 2 : lineStart) - at));
    // A dropped line goes with its line end; a kept one keeps it.
    at = wanted ? lineEnd : std::min(lineEnd + 1, manifestTemplate.size());
  }
  text.append(manifestTemplate.substr(at));
  return text;
}

// The value of the literal block "config.yaml: |" in the ConfigMap named name, as a YAML reader
// gives it (and Kubernetes stores it): the block's indentation taken off each line, its final
// line breaks clipped to one.
constexpr std::string ConfigOf(std::string_view manifest, std::string_view name) {
  size_t at = manifest.find("\n  name: " + std::string(name) + "\n");
  if (at == std::string_view::npos) return "";
  constexpr std::string_view kKey = "\n  config.yaml: |\n";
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
    if (!blank || line.size() > indent) value += line.substr(indent);
    value += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  while (value.ends_with("\n\n")) value.pop_back();
  return value;
}

constexpr std::string_view kNodeConfig = "zdr-k8s-agent-config";
constexpr std::string_view kClusterConfig = "zdr-k8s-cluster-agent-config";

// The configurations hold none of the run's values: their checksums in the compiled-in template
// are taken when the tool is built.
static_assert(ConfigOf(agentManifestTemplate, kNodeConfig).find("PLACEHOLDER") ==
              std::string::npos);
static_assert(ConfigOf(agentManifestTemplate, kClusterConfig).find("PLACEHOLDER") ==
              std::string::npos);
static_assert(ConfigOf(agentManifestTemplate, kNodeConfig).find("# when: ") == std::string::npos);
static_assert(ConfigOf(agentManifestTemplate, kClusterConfig).find("# when: ") ==
              std::string::npos);
constexpr std::array<char, 64> kNodeConfigChecksum =
    Sha256HexDigits(ConfigOf(agentManifestTemplate, kNodeConfig));
constexpr std::array<char, 64> kClusterConfigChecksum =
    Sha256HexDigits(ConfigOf(agentManifestTemplate, kClusterConfig));

std::string ConfigChecksum(std::string_view manifestTemplate, std::string_view name,
                           const std::array<char, 64>& compiledIn) {
  if (manifestTemplate.data() == agentManifestTemplate.data() &&
      manifestTemplate.size() == agentManifestTemplate.size())
    return std::string(compiledIn.data(), 64);
  return Sha256Hex(ConfigOf(manifestTemplate, name));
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
  if (nodeAgent && settings.kubeletAddress == "ip") entries.push_back("$(K8S_NODE_IP)");
  std::string list;
  for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
  if (!settings.noProxy.empty()) list += "," + doubleDollars(settings.noProxy);
  return list;
}

// Go's soft memory limit for a container limited to limit: 80% of it in whole MiB, rounded down,
// in Go's own form. Above the limiter's 75%, so the limiter acts first; below the container's
// limit, so the runtime collects harder before the kernel kills the process.
std::string GoMemLimit(std::string_view limit) {
  const std::uint64_t bytes = MemoryQuantityBytes(limit).value_or(0);
  return std::to_string(bytes * 4 / 5 / kMiB) + "MiB";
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

namespace {

Result<std::string> RenderAddressed(std::string_view manifestTemplate,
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
  // The operator's Secret may hold a proxy URL too; the variables are left unset when it does
  // not, and NO_PROXY then keeps the cluster's own hosts off any proxy it names.
  const bool operatorSecret = !settings.tokenSecret.empty();
  if (!settings.proxy.empty() || operatorSecret) conditions.push_back("proxy");
  if (!settings.proxy.empty())
    conditions.push_back(proxyInSecret ? "proxy-in-secret" : "proxy-in-env");
  else if (operatorSecret)
    conditions.push_back("proxy-in-token-secret");
  if (!operatorSecret) conditions.push_back("own-secret");
  if (!settings.priorityClass.empty()) conditions.push_back("priority-class");
  if (!settings.imagePullSecret.empty()) conditions.push_back("image-pull-secret");
  const std::string kept = KeepLinesFor(manifestTemplate, conditions);

  const MemoryFigures nodeMemory = MemoryFiguresFor(settings.agentMemory, kNodeAgentMemory);
  const MemoryFigures clusterMemory =
      MemoryFiguresFor(settings.clusterAgentMemory, kClusterAgentMemory);
  const std::string nodeLimit = std::to_string(nodeMemory.limitMib),
                    nodeSpike = std::to_string(nodeMemory.spikeLimitMib),
                    clusterLimit = std::to_string(clusterMemory.limitMib),
                    clusterSpike = std::to_string(clusterMemory.spikeLimitMib),
                    nodeGoLimit = GoMemLimit(nodeMemory.limit),
                    clusterGoLimit = GoMemLimit(clusterMemory.limit);
  const std::string nodeConfig = ConfigChecksum(manifestTemplate, kNodeConfig, kNodeConfigChecksum);
  const std::string clusterConfig =
      ConfigChecksum(manifestTemplate, kClusterConfig, kClusterConfigChecksum);

  const TokenSecretRef secretRef =
      operatorSecret ? SplitTokenSecret(settings.tokenSecret)
                     : TokenSecretRef{std::string(kOwnTokenSecret), std::string(kDefaultTokenSecretKey)};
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
      {"token secret", secretRef.name},
      {"token secret", secretRef.key},
  };
  std::vector<std::string> escapedValues;
  for (const Named& named : plain) {
    auto text = escaped(named.setting, named.value);
    if (!text) return std::unexpected(text.error());
    escapedValues.push_back(std::move(*text));
  }

  // The checksums are part of the same pass, so no value can stand in for them or alter them.
  // The Secret's checksum covers all its data: a new proxy password rolls the pods as a new
  // token does. Of the operator's Secret it is the token's alone, read at this apply, so that a
  // re-install after a rotation rolls the pods, and --status can tell a rotation they missed.
  const std::string expiresAt = RecordedExpiry(values.gatewayToken);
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
      {"TOKEN_SECRET_NAME_PLACEHOLDER", escapedValues[14]},
      {"TOKEN_SECRET_KEY_PLACEHOLDER", escapedValues[15]},
      {"TOKEN_EXPIRES_AT_PLACEHOLDER", expiresAt},
      {"NODE_LIMIT_MIB_PLACEHOLDER", nodeLimit},
      {"NODE_SPIKE_LIMIT_MIB_PLACEHOLDER", nodeSpike},
      {"CLUSTER_LIMIT_MIB_PLACEHOLDER", clusterLimit},
      {"CLUSTER_SPIKE_LIMIT_MIB_PLACEHOLDER", clusterSpike},
      {"NODE_GOMEMLIMIT_PLACEHOLDER", nodeGoLimit},
      {"CLUSTER_GOMEMLIMIT_PLACEHOLDER", clusterGoLimit},
  };
  return FillOnce(kept, fills);
}

}  // namespace

Result<std::string> RenderManifest(std::string_view manifestTemplate,
                                   const ManifestValues& values) {
  if (values.settings.kubeletAddress != "ip") return RenderAddressed(manifestTemplate, values);
  // The configuration changes with it, so its checksum is taken of the changed text.
  auto byIP = AddressKubeletByIP(manifestTemplate);
  if (!byIP) return std::unexpected(byIP.error());
  return RenderAddressed(*byIP, values);
}

}  // namespace installer
