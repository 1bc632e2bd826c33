#include "installer/token/exchange.hpp"

#include <gtest/gtest.h>

namespace installer::token {
namespace {

// Answers every request with one scripted outcome and remembers the request.
class FakeClient : public HttpsClient {
 public:
  explicit FakeClient(Result<HttpReply> outcome) : outcome_(std::move(outcome)) {}
  Result<HttpReply> Post(const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body) override {
    this->url = url;
    this->headers = headers;
    this->body = body;
    return outcome_;
  }
  std::string url;
  std::vector<std::string> headers;
  std::string body;

 private:
  Result<HttpReply> outcome_;
};

HttpReply Reply(long status, std::string body) { return HttpReply{status, std::move(body), {}}; }

TEST(ExchangeGatewayTokenTest, PostsTheKeyAsJsonToTheGateway) {
  FakeClient client(Reply(200, R"({"token":"jwt"})"));
  auto token = ExchangeGatewayToken(client, "10.0.0.5:8443", "id", "s<cret");
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "jwt");
  EXPECT_EQ(client.url, "https://10.0.0.5:8443/api/velquor/v1/api-keys/token");
  EXPECT_EQ(client.headers, std::vector<std::string>{"Content-Type: application/json"});
  EXPECT_EQ(client.body, R"({"client_id":"id","client_secret":"s\u003ccret"})");
}

struct OutcomeCase {
  std::string name;
  Result<HttpReply> outcome;
  std::string error;
};

class ExchangeFailureTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ExchangeFailureTest, Fails) {
  FakeClient client(GetParam().outcome);
  auto token = ExchangeGatewayToken(client, "gw.example", "id", "secret");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, GetParam().error);
}

HttpReply Unreadable(long status, std::string partial, std::string cause) {
  return HttpReply{status, std::move(partial), Error{std::move(cause)}};
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExchangeFailureTest,
    ::testing::Values(
        OutcomeCase{"NoReply", Fail("Post \"https://gw.example/x\": connection refused"),
                    "token exchange request failed: Post \"https://gw.example/x\": connection "
                    "refused"},
        // Reading comes before the status is looked at.
        OutcomeCase{"ReadFailure", Unreadable(403, "den", "reply body exceeds 1 MiB"),
                    "failed to read token response: reply body exceeds 1 MiB"},
        OutcomeCase{"Refused", Reply(403, "invalid API key\n"),
                    "token exchange returned 403: invalid API key\\n"},
        // A body that would retitle and clear the terminal is shown, not obeyed.
        OutcomeCase{"Hostile", Reply(401, "\x1b]0;owned\x07\x1b[2J\xc2\x9b\xff\tok"),
                    "token exchange returned 401: \\x1b]0;owned\\x07\\x1b[2J\\u009b\\xff\\tok"},
        OutcomeCase{"Huge", Reply(403, std::string(1 << 20, 'x')),
                    "token exchange returned 403: " + std::string(512, 'x') + " ... (" +
                        std::to_string((1 << 20) - 512) + " more bytes)"},
        OutcomeCase{"Created", Reply(201, R"({"token":"jwt"})"),
                    "token exchange returned 201: {\"token\":\"jwt\"}"},
        OutcomeCase{"NoContent", Reply(204, ""), "token exchange returned 204: "},
        // The secret it was sent, echoed back in any form, is redacted before the body is cut.
        OutcomeCase{"EchoedSecret", Reply(401, "no \\u0073ecret here: c2VjcmV0, %73%65cret"),
                    "token exchange returned 401: no [REDACTED] here: [REDACTED], [REDACTED]"},
        OutcomeCase{
            "SecretAtTheCut", Reply(403, std::string(509, 'x') + "secret"),
            "token exchange returned 403: " + std::string(509, 'x') + "[RE ... (7 more bytes)"},
        OutcomeCase{"Redirect", Reply(302, "moved"), "token exchange returned 302: moved"},
        OutcomeCase{"NotJson", Reply(200, "<html>"),
                    "failed to parse token response: invalid character '<' at offset 0"},
        OutcomeCase{"Empty", Reply(200, ""),
                    "failed to parse token response: unexpected end of JSON input"},
        OutcomeCase{"EmptyToken", Reply(200, R"({"token":""})"),
                    "token exchange returned empty token"},
        OutcomeCase{"NullToken", Reply(200, R"({"token":null,"other":1})"),
                    "token exchange returned empty token"},
        OutcomeCase{"NullBody", Reply(200, "null"), "token exchange returned empty token"},
        OutcomeCase{"MissingToken", Reply(200, R"({"access_token":"jwt"})"),
                    "token exchange returned empty token"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace installer::token
