#include "installer/common/agent_settings.hpp"

#include <nlohmann/json.hpp>

#include "installer/common/json_parse.hpp"

namespace installer {

const std::vector<SettingField>& SettingFields() {
  static const std::vector<SettingField> fields = {
      {"agent-memory", &AgentSettings::agentMemory},
      {"cluster-agent-memory", &AgentSettings::clusterAgentMemory},
      {"image-pull-secret", &AgentSettings::imagePullSecret},
      {"image-registry", &AgentSettings::imageRegistry},
      {"kubelet-address", &AgentSettings::kubeletAddress},
      {"no-proxy", &AgentSettings::noProxy},
      {"priority-class", &AgentSettings::priorityClass},
      {"proxy", &AgentSettings::proxy},
      {"token-secret", &AgentSettings::tokenSecret},
  };
  return fields;
}

std::optional<ProxyUrlParts> SplitProxyUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  ProxyUrlParts parts;
  parts.scheme = url.substr(0, scheme);
  std::string_view rest = url.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  parts.rest = rest.substr(authority.size());
  // The last "@" ends the user part: a password may hold one too.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userInfo = authority.substr(0, at);
    parts.hasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  parts.hostPort = authority;
  return parts;
}

namespace {

// Where a proxy URL's password stands, for hiding it: from the first ":" of the user part to
// the last "@" after the scheme, even where a raw "/", "?" or "#" in the password would end the
// URL's authority before it (such a URL is refused, but still never shown with its password).
struct PasswordSpan {
  size_t begin, end;  // in the URL; begin == end when there is none
};

PasswordSpan FindPassword(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {0, 0};
  size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < scheme + 3) return {0, 0};
  size_t colon = url.find(':', scheme + 3);
  if (colon >= at) return {0, 0};
  return {colon + 1, at};
}

}  // namespace

bool ProxyHasPassword(std::string_view url) {
  auto parts = SplitProxyUrl(url);
  return parts && parts->userInfo.find(':') != std::string_view::npos;
}

std::string ProxyPassword(std::string_view url) {
  const PasswordSpan span = FindPassword(url);
  return std::string(url.substr(span.begin, span.end - span.begin));
}

std::string ProxyWithoutPassword(std::string_view url) {
  const PasswordSpan span = FindPassword(url);
  if (span.begin == span.end && (span.begin == 0 || url[span.begin - 1] != ':'))
    return std::string(url);
  return std::string(url.substr(0, span.begin - 1)) + std::string(url.substr(span.end));
}

bool ProxyUserInfoNeedsEscapes(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t at = url.rfind('@');
  if (scheme == std::string_view::npos || at == std::string_view::npos || at < scheme + 3)
    return false;
  return url.substr(scheme + 3, at - scheme - 3).find_first_of("/?#@") != std::string_view::npos;
}

TokenSecretRef SplitTokenSecret(std::string_view setting) {
  const size_t colon = setting.find(':');
  if (colon == std::string_view::npos)
    return {std::string(setting), std::string(kDefaultTokenSecretKey)};
  return {std::string(setting.substr(0, colon)), std::string(setting.substr(colon + 1))};
}

std::optional<std::uint64_t> MemoryQuantityBytes(std::string_view quantity) {
  static constexpr struct {
    std::string_view suffix;
    std::uint64_t factor;
  } kUnits[] = {{"Ki", 1024}, {"Mi", kMiB},       {"Gi", 1024 * kMiB},
                {"k", 1000},  {"M", 1000 * 1000}, {"G", 1000 * 1000 * 1000}};
  for (const auto& unit : kUnits) {
    if (!quantity.ends_with(unit.suffix)) continue;
    std::string_view digits = quantity.substr(0, quantity.size() - unit.suffix.size());
    // Ten digits are more than any limit allowed needs, and keep the product within 64 bits.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number * unit.factor;
  }
  return std::nullopt;
}

std::string MemoryQuantityText(std::uint64_t bytes) {
  static constexpr struct {
    std::string_view suffix;
    std::uint64_t factor;
  } kUnits[] = {{"Gi", 1024 * kMiB}, {"G", 1000 * 1000 * 1000},
                {"Mi", kMiB},        {"M", 1000 * 1000},
                {"Ki", 1024},        {"k", 1000}};
  // The largest unit that divides it, so 2G stays 2G and 1Gi stays 1Gi.
  for (const auto& unit : kUnits)
    if (bytes != 0 && bytes % unit.factor == 0)
      return std::to_string(bytes / unit.factor) + std::string(unit.suffix);
  return std::to_string(bytes);
}

MemoryFigures MemoryFiguresFor(std::string_view quantity, const MemoryFigures& defaults) {
  auto bytes = MemoryQuantityBytes(quantity);
  if (!bytes) return defaults;
  return {std::string(quantity), MemoryQuantityText(*bytes / 2), *bytes * 3 / 4 / kMiB,
          *bytes / 5 / kMiB};
}

std::string SettingsRecord(const AgentSettings& settings) {
  nlohmann::json record = nlohmann::json::object();
  for (const SettingField& setting : SettingFields()) {
    const std::string& value = settings.*setting.field;
    if (value.empty()) continue;
    record[std::string(setting.name)] =
        setting.field == &AgentSettings::proxy ? ProxyWithoutPassword(value) : value;
  }
  if (ProxyHasPassword(settings.proxy)) record["proxy-password"] = true;
  // nlohmann's objects keep their keys sorted.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RecordedSettings> ReadSettingsRecord(std::string_view record) {
  nlohmann::json parsed = ParseJson(record);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  RecordedSettings read;
  for (const SettingField& setting : SettingFields()) {
    auto entry = parsed.find(std::string(setting.name));
    if (entry == parsed.end()) continue;
    if (!entry->is_string()) return std::nullopt;
    read.settings.*setting.field = entry->get<std::string>();
  }
  if (auto password = parsed.find("proxy-password"); password != parsed.end())
    read.proxyHadPassword = password->is_boolean() && password->get<bool>();
  return read;
}

}  // namespace installer
