#pragma once

#include <functional>
#include <string>

#include "installer/common/os/error.hpp"
#include "installer/common/os/output.hpp"

namespace installer {

// Exchanges an API key for the gateway token: (gateway, client id, client secret) -> token.
using TokenFetcher =
    std::function<Result<std::string>(const std::string&, const std::string&, const std::string&)>;

// The settings of one run.
struct Config {
  std::string GatewayIP;
  std::string OrganizationalUnit;
  std::string ClusterName;
  std::string GatewayToken;
  std::string APIKeyID;
  std::string APIKeySecret;
  // Apply without asking the cluster first whether it takes the manifest.
  bool SkipPreflight = false;

  // Fills GatewayToken through the exchange when an API key is given and no token is.
  Result<void> ResolveGatewayToken(Output& out, const TokenFetcher& fetch);
};

}  // namespace installer
