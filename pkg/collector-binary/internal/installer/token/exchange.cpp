#include "installer/token/exchange.hpp"

#include "installer/common/redactor.hpp"
#include "installer/token/request_body.hpp"
#include "installer/token/token_reply.hpp"
#include "text/display.hpp"

namespace installer::token {

namespace {

constexpr std::size_t kShownBodyBytes = 512;

}  // namespace

Result<std::string> ExchangeGatewayToken(HttpsClient& client, const std::string& gateway,
                                         const std::string& clientId,
                                         const std::string& clientSecret) {
  std::string url = "https://" + gateway + kTokenPath;
  auto reply = client.Post(url, {"Content-Type: application/json"},
                           TokenRequestBody(clientId, clientSecret));
  if (!reply) return Wrap("token exchange request failed: ", reply.error());
  // The whole body is read before the status is looked at.
  if (reply->readError) return Wrap("failed to read token response: ", *reply->readError);
  // The body is the server's text, bound for the operator's terminal: the secret it was sent
  // redacted, then escaped and cut short.
  if (reply->status != 200)
    return Fail("token exchange returned " + std::to_string(reply->status) + ": " +
                text::ShowSafely(Redactor({clientSecret}).Apply(reply->body), kShownBodyBytes));
  auto token = DecodeTokenReply(reply->body);
  if (!token) return Wrap("failed to parse token response: ", token.error());
  if (token->empty()) return Fail("token exchange returned empty token");
  return token;
}

}  // namespace installer::token
