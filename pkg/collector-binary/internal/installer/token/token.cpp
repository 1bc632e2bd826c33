#include "installer/token/token.hpp"

#include "installer/common/os_names.hpp"
#include "installer/token/exchange.hpp"
#include "installer/token/https_client.hpp"
#include "os/environment.hpp"

namespace installer {

Result<std::string> FetchGatewayToken(const std::string& gateway, const std::string& clientId,
                                      const std::string& clientSecret) {
  ProcessEnvironment env;
  token::CurlHttpsClient client(env, "zandrel-k8s-agent/" ZKA_VERSION);
  return token::ExchangeGatewayToken(client, gateway, clientId, clientSecret);
}

}  // namespace installer
