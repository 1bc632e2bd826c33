#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// How the agent is fitted to its cluster: images, kubelet address, proxy, priority, memory.
// Recorded on the installed agent, so that a later run keeps what it is not given again. Empty
// means the default.
struct AgentSettings {
  std::string imageRegistry = "";
  std::string imagePullSecret = "";
  // How the per-node agent reaches its kubelet: "ip" (the node's address) or the default, its name.
  std::string kubeletAddress = "";
  // The whole URL, a password included: a secret when it holds one.
  std::string proxy = "";
  std::string noProxy = "";
  std::string priorityClass = "";
  std::string agentMemory = "";
  std::string clusterAgentMemory = "";
  // "NAME[:KEY]": the Secret in the agent namespace, owned by the operator, that the agents read
  // the gateway token from; empty when the tool writes its own.
  std::string tokenSecret = "";

  bool operator==(const AgentSettings&) const = default;
};

// One setting: its option's name, which is also its key in the record, and its field.
struct SettingField {
  std::string_view name;
  std::string AgentSettings::*field;
};
// Every setting, in byte order of the names.
const std::vector<SettingField>& SettingFields();

// The parts of a proxy URL "SCHEME://[USERINFO@]HOSTPORT[REST]"; nothing without "://".
struct ProxyUrlParts {
  std::string_view scheme, userInfo, hostPort, rest;
  bool hasUserInfo = false;
};
std::optional<ProxyUrlParts> SplitProxyUrl(std::string_view url);
// Whether the URL carries "user:password@".
bool ProxyHasPassword(std::string_view url);
// The password of "user:password@", "" when there is none: the secret to keep off every text.
std::string ProxyPassword(std::string_view url);
// The URL with its password taken out ("http://user@host:3128").
std::string ProxyWithoutPassword(std::string_view url);
// Whether the user or password part holds a raw "/", "?", "#" or "@": URL parsers (curl's, Go's,
// Python's) would each split such a URL elsewhere, so it must be percent-encoded.
bool ProxyUserInfoNeedsEscapes(std::string_view url);

// The Secret and key a token-secret setting names: "NAME" or "NAME:KEY", the key "token" when
// not given.
struct TokenSecretRef {
  std::string name, key;
  bool operator==(const TokenSecretRef&) const = default;
};
inline constexpr std::string_view kDefaultTokenSecretKey = "token";
// The Secret the tool writes when no token Secret is named.
inline constexpr std::string_view kOwnTokenSecret = "zdr-k8s-agent-token";
TokenSecretRef SplitTokenSecret(std::string_view setting);

// The bytes of a memory quantity: an integer with Ki, Mi, Gi, k, M or G; nothing for any other
// text.
std::optional<std::uint64_t> MemoryQuantityBytes(std::string_view quantity);
// The shortest exact quantity for a number of bytes ("1600Mi", "1Gi").
std::string MemoryQuantityText(std::uint64_t bytes);
inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kLeastAgentMemory = 128 * kMiB;
inline constexpr std::uint64_t kMostAgentMemory = 64 * 1024 * kMiB;

// A collector container's memory: its limit and request, and its memory limiter's limits.
struct MemoryFigures {
  std::string limit, request;
  std::uint64_t limitMib = 0, spikeLimitMib = 0;
  bool operator==(const MemoryFigures&) const = default;
};
// The figures for a limit given as a quantity: the request half of it, the limiter at 75% and
// 20% of it in MiB, rounded down; the defaults when quantity is empty (or not a quantity).
MemoryFigures MemoryFiguresFor(std::string_view quantity, const MemoryFigures& defaults);
inline const MemoryFigures kNodeAgentMemory{"800Mi", "400Mi", 600, 200};
inline const MemoryFigures kClusterAgentMemory{"512Mi", "256Mi", 400, 100};

// The record of the settings kept on the installed agent: JSON with sorted keys, the settings
// that are not empty, the proxy without its password and, when it had one, "proxy-password":
// true. Never holds a secret.
std::string SettingsRecord(const AgentSettings& settings);
// A record read back: the settings it holds (the proxy without its password) and whether the
// proxy had one. Nothing when the text is not such a record.
struct RecordedSettings {
  AgentSettings settings;
  bool proxyHadPassword = false;
};
std::optional<RecordedSettings> ReadSettingsRecord(std::string_view record);

}  // namespace installer
