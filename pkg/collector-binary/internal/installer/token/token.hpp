#pragma once

#include <string>

#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// Exchanges an API key for the gateway's bearer token with one HTTPS request (plus redirects).
Result<std::string> FetchGatewayToken(const std::string& gateway, const std::string& clientId,
                                      const std::string& clientSecret);

}  // namespace installer
