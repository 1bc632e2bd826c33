#include "installer/token/token.hpp"

#include "installer/common/agent_settings.hpp"
#include "installer/common/os_names.hpp"
#include "installer/token/exchange.hpp"
#include "installer/token/https_client.hpp"
#include "installer/token/proxy.hpp"
#include "os/environment.hpp"

namespace installer {

Result<std::string> FetchGatewayToken(const std::string& gateway, const std::string& clientId,
                                      const std::string& clientSecret) {
  ProcessEnvironment env;
  token::CurlHttpsClient client(env, "zandrel-k8s-agent/" ZKA_VERSION);
  // A redirect may carry the secret back in its Location, as may a proxy's password.
  client.RedactEchoes(
      Redactor({clientSecret, ProxyPassword(token::ProxyFromEnvironment(env).proxy)}));
  return token::ExchangeGatewayToken(client, gateway, clientId, clientSecret);
}

}  // namespace installer
