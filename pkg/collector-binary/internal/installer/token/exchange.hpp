#pragma once

#include <string>

#include "installer/common/os_names.hpp"
#include "installer/token/https_client.hpp"
#include "os/error.hpp"

namespace installer::token {

// The path of the gateway's exchange endpoint, behind "https://" and the gateway text.
inline constexpr const char* kTokenPath = "/api/velquor/v1/api-keys/token";

// Exchanges the API key for a token through the given client: one POST of the key as JSON, and
// the "token" member of a 200 reply.
Result<std::string> ExchangeGatewayToken(HttpsClient& client, const std::string& gateway,
                                         const std::string& clientId,
                                         const std::string& clientSecret);

}  // namespace installer::token
