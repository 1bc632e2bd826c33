#pragma once

#include <string>
#include <string_view>

#include "installer/common/agent_settings.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// The collector image and the sidecar's, as the public registry names them; --image-registry
// goes in front of both, the repository path kept.
inline constexpr std::string_view kCollectorImage = "otel/opentelemetry-collector-contrib:0.113.0";
inline constexpr std::string_view kBusyboxImage = "busybox:1.36.1";
inline constexpr std::string_view kBusyboxRepositoryPath = "library/busybox:1.36.1";

// The run's values that go into the manifest.
struct ManifestValues {
  std::string gateway;
  std::string organizationalUnit;
  std::string clusterName;
  // The token the agents send: the one the tool writes into its Secret or, with a token Secret
  // in the settings, the value read from the operator's Secret, of which only the checksum and
  // the expiry go into the manifest.
  std::string gatewayToken;
  AgentSettings settings = {};
  // What is recorded on both workloads: "zandrel-k8s-agent VERSION" and the UTC time of the
  // apply in RFC 3339.
  std::string installedBy = "";
  std::string installedAt = "";
};

// The two images the manifest starts, with the registry in front when one is given.
std::string CollectorImage(std::string_view registry);
std::string BusyboxImage(std::string_view registry);

// Keeps the template's lines that end in "# when: NAME" only when the settings ask for NAME, then
// fills its placeholders, each of which stands inside a double-quoted YAML value, in one pass
// from left to right: SECRET_SHA256_PLACEHOLDER takes the checksum of the Secret's data, NODE_ and
// CLUSTER_CONFIG_SHA256_PLACEHOLDER that of each ConfigMap's config.yaml as Kubernetes stores it
// (taken when the tool is built for the compiled-in template, whose configurations hold no
// value of the run: the memory limiter reads its figures from the environment), and GATEWAY_IP_,
// OU_, CLUSTER_NAME_ and GATEWAY_TOKEN_PLACEHOLDER the gateway, organisational unit, cluster name
// and token; TOKEN_SECRET_NAME_ and TOKEN_SECRET_KEY_PLACEHOLDER the Secret the agents read the
// token from (the tool's own, or the operator's), TOKEN_EXPIRES_AT_PLACEHOLDER the token's expiry
// as RecordedExpiry gives it; the others take the settings and the record of the install. Text
// that came from a value is never searched again, so a value naming a placeholder stays that
// text. Every value is escaped so that YAML reads it back exactly; the first three land in container environments, so
// each of their `$` is doubled against Kubernetes' own expansion. With the kubelet addressed by
// ip, the template is first changed as AddressKubeletByIP says. Fails, naming the setting, when a
// value is not valid UTF-8.
Result<std::string> RenderManifest(std::string_view manifestTemplate, const ManifestValues& values);

}  // namespace installer
