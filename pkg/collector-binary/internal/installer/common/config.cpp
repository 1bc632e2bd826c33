#include "installer/common/config.hpp"

namespace installer {

Result<void> Config::ResolveGatewayToken(Output& out, const TokenFetcher& fetch) {
  if (APIKeyID.empty() || !GatewayToken.empty()) return {};
  out.Out("Exchanging API key for gateway token...\n");
  auto token = fetch(GatewayIP, APIKeyID, APIKeySecret);
  if (!token) return Wrap("failed to exchange API key for token: ", token.error());
  GatewayToken = std::move(*token);
  out.Out("Gateway token obtained successfully\n");
  return {};
}

Result<void> Config::SettleGatewayToken(Output& out, const TokenFetcher& fetch) {
  if (auto resolved = ResolveGatewayToken(out, fetch); !resolved) return resolved;
  return RequireGatewayToken();
}

Result<void> Config::RequireGatewayToken() const {
  if (GatewayToken.empty())
    return Fail(
        "no gateway token: give --token, set ZANDREL_GATEWAY_TOKEN, give --api-key-id, or name "
        "a Secret with --token-secret");
  return {};
}

std::vector<std::string> Secrets(const Config& config) {
  return {config.GatewayToken, config.APIKeySecret, ProxyPassword(config.Settings.proxy)};
}

std::int64_t WholeSeconds(std::chrono::nanoseconds limit) {
  return std::chrono::ceil<std::chrono::seconds>(limit).count();
}

}  // namespace installer
