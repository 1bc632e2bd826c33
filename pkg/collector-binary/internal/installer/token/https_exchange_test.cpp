// The exchange against a real TLS server on 127.0.0.1, through libcurl.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <mutex>

#include "installer/common/os_names.hpp"
#include "installer/token/exchange.hpp"
#include "installer/token/https_client.hpp"
#include "installer/token/token.hpp"
#include "os/environment.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/scratch_dir.hpp"
#include "testsupport/tls_server.hpp"

namespace installer::token {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Reply;
using testsupport::ScriptedReply;
using testsupport::TestHttpsServer;

// The tests compare this with the header as sent, and one of them spells it out as
// zandrel-k8s-agent/1.0.0, so a change of ZKA_VERSION needs that expectation changed too.
constexpr const char* kUserAgent = "zandrel-k8s-agent/" ZKA_VERSION;

// Compresses text in a single deflate call, which works because the output buffer is sized for the
// worst case up front.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own, as Content-Encoding: gzip requires.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // compressBound allows for the smaller zlib wrapper; the extra 32 bytes leave room for the gzip
  // one.
  std::string out(compressBound(text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts off the zero bytes that follow the compressed stream.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The token is pasted into the JSON unescaped, so callers must pass text without quotes,
// backslashes or control characters.
ScriptedReply TokenReply(const std::string& token) {
  return Reply(200, "{\"token\":\"" + token + "\"}", {{"Content-Type", "application/json"}});
}

// Gives each test its own certificate authority and an environment whose SSL_CERT_FILE names it,
// so a client built on env_ accepts servers whose identity ca_ issued. Tests start a server, call
// Exchange with its address, then compare the token or error with the requests the server
// recorded.
class HttpsExchangeTest : public ::testing::Test {
 protected:
  HttpsExchangeTest() : caFile_(dir_.Write("ca.pem", ca_.certificatePem())) {
    env_.Set("SSL_CERT_FILE", caFile_);
  }

  testsupport::PemIdentity LocalIdentity() const { return ca_.Issue({"localhost"}, {"127.0.0.1"}); }

  // Builds a new client per call, so no connection or loaded library carries over from one
  // exchange to the next. Without limits the defaults apply: 40 s to connect and 120 s in total.
  Result<std::string> Exchange(const std::string& gateway, HttpsLimits limits = {}) {
    CurlHttpsClient client(env_, kUserAgent, limits);
    return ExchangeGatewayToken(client, gateway, "the-id", "the-secret");
  }

  // The first URL of an exchange with this server, as it appears in a Referer header and in error
  // messages.
  std::string UrlOf(const TestHttpsServer& server) const {
    return "https://" + server.address() + kTokenPath;
  }

  // ca_ and dir_ must stay declared before caFile_: members are initialised in declaration order,
  // and the initialiser of caFile_ uses both.
  testsupport::TestCa ca_;
  testsupport::ScratchDir dir_;
  std::string caFile_;
  // A client keeps a reference to this environment and reads it on each Post, so it must outlive
  // the client, and variables must be set before the exchange.
  testsupport::MapEnvironment env_;
};

// Pins the whole request on the wire. The header names are matched as a complete set, so a header
// libcurl adds by itself, such as Accept, fails the test.
TEST_F(HttpsExchangeTest, SendsExactlyTheExpectedRequest) {
  TestHttpsServer server(LocalIdentity(), [](const auto&) { return TokenReply("eyJ.jwt"); });
  // The real entry point reads the process environment; a proxy must not be used for loopback.
  testsupport::ScopedEnvironmentVariable ca("SSL_CERT_FILE", caFile_);
  // A request sent through this address would not reach the test server, so a successful exchange
  // shows the proxy was bypassed.
  testsupport::ScopedEnvironmentVariable proxy("HTTPS_PROXY", "http://127.0.0.1:1");

  // The secret holds characters the JSON encoder treats specially: angle brackets, an ampersand, a
  // quote and a byte that is not valid UTF-8.
  auto token = FetchGatewayToken(server.address(), "id-1", "s<e>&\"\xff");
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "eyJ.jwt");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  std::string body = R"({"client_id":"id-1","client_secret":"s\u003ce\u003e\u0026\"\ufffd"})";
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/velquor/v1/api-keys/token");
  // The client offers HTTP/2 during the TLS handshake; 1.1 is what it settles on with this server.
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.body, body);
  EXPECT_THAT(request.HeaderNames(),
              ::testing::UnorderedElementsAre("host", "user-agent", "accept-encoding",
                                              "content-type", "content-length"));
  EXPECT_EQ(request.Header("Host"), server.address());
  EXPECT_EQ(request.Header("User-Agent"), "zandrel-k8s-agent/1.0.0");
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
}

// A 403 is a complete reply, so Post succeeds and the error is made from the status and body
// afterwards. The line breaks of the body must appear as visible escapes, which keeps the message
// on one line.
TEST_F(HttpsExchangeTest, ARefusalShowsStatusAndBody) {
  TestHttpsServer server(LocalIdentity(), [](const auto&) {
    return Reply(403, "invalid API key\r\nsecond line\n", {{"Content-Type", "text/plain"}});
  });
  auto token = Exchange(server.address());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message,
            "token exchange returned 403: invalid API key\\r\\nsecond line\\n");
}

// Setting CURLOPT_ACCEPT_ENCODING also makes libcurl decode the reply, so OnBody receives plain
// JSON and the size limit counts decoded bytes.
TEST_F(HttpsExchangeTest, AGzipReplyIsDecoded) {
  TestHttpsServer server(LocalIdentity(), [](const auto&) {
    return Reply(200, Gzip(R"({"token":"zipped"})"), {{"Content-Encoding", "gzip"}});
  });
  auto token = Exchange(server.address());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "zipped");
}

// keepsPost tells whether the second request must repeat the POST with its body or become a GET
// without one.
struct RedirectCase {
  int status;
  bool keepsPost;
};

class RedirectTest : public HttpsExchangeTest,
                     public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, FollowsToHttpsWithTheRightMethod) {
  // The status is copied into the handler here, on the test's thread, because the server calls the
  // handler from its own.
  TestHttpsServer server(LocalIdentity(), [status = GetParam().status](const auto& request) {
    if (request.target == "/next") return TokenReply("after-redirect");
    // The relative Location resolves against the first URL and stays within its origin, so a 307
    // or 308 passes the origin check.
    return Reply(status, "moved", {{"Location", "/next"}});
  });
  auto token = Exchange(server.address());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "after-redirect");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& first = requests[0];
  const auto& second = requests[1];
  EXPECT_EQ(second.target, "/next");
  EXPECT_EQ(second.Header("Referer"), UrlOf(server));
  // The caller's headers are added again for each hop, so Content-Type is present even on a GET
  // without a body.
  EXPECT_EQ(second.Header("Content-Type"), "application/json");
  EXPECT_EQ(second.Header("User-Agent"), kUserAgent);
  EXPECT_EQ(second.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(second.Header("Authorization"), std::nullopt);
  if (GetParam().keepsPost) {
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.Header("Content-Length"), std::to_string(first.body.size()));
  } else {
    EXPECT_EQ(second.method, "GET");
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(second.Header("Content-Length"), std::nullopt);
  }
}

// The name generator labels each instance with its status, as in .../307. GoogleTest needs these
// names to be unique, so a second case for the same status needs another scheme.
INSTANTIATE_TEST_SUITE_P(Statuses, RedirectTest,
                         ::testing::Values(RedirectCase{301, false}, RedirectCase{302, false},
                                           RedirectCase{303, false}, RedirectCase{307, true},
                                           RedirectCase{308, true}),
                         [](const auto& info) { return std::to_string(info.param.status); });

// The chain runs POST to the token path, 303 to /a, GET /a, 307 to /b, GET /b. Each Referer must
// name the hop just before it, not the start of the chain.
TEST_F(HttpsExchangeTest, AChainOfRedirectsNamesEachPreviousUrl) {
  // The port is known only after the server exists, while the handler that uses it runs on the
  // server's thread; hence the capture by reference and the atomic.
  std::atomic<int> port = 0;
  TestHttpsServer server(LocalIdentity(), [&port](const auto& request) {
    if (request.target == "/b") return TokenReply("chained");
    if (request.target == "/a")
      return Reply(307, "", {{"Location", "https://127.0.0.1:" + std::to_string(port) + "/b"}});
    return Reply(303, "", {{"Location", "/a"}});
  });
  // Must happen before the exchange, or the redirect from /a would name port 0.
  port = server.port();
  auto token = Exchange(server.address());
  ASSERT_TRUE(token) << token.error().message;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("Referer"), UrlOf(server));
  EXPECT_EQ(requests[2].Header("Referer"), "https://" + server.address() + "/a");
  EXPECT_EQ(requests[2].Header("Host"), server.address());
  // After a 303 the chain stays GET, and the 307 repeats that GET without a body.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
}

// Chains across two origins that differ only in the host: A at 127.0.0.1 (the gateway) and B at
// 127.0.0.2, both on one port. The POST and its body, which hold the API secret, reach A only.
TEST_F(HttpsExchangeTest, RedirectChainsCarryTheBodyOnlyToTheFirstOrigin) {
  // Redirects by server and path, as "A/path" -> (status, "B/next"); a location written as
  // "A/..." or "B/..." is that server's https URL. Any other path answers with a token that
  // names the server and path.
  struct Hop {
    std::string from;
    int status;
    std::string to;
  };
  struct Case {
    std::string name;
    std::vector<Hop> hops;
    std::string outcome;  // the token, or "refused LOCATION"
    // The requests each server must see for this case, in order of arrival, written as method and
    // path with " +body" when the body is not empty.
    std::vector<std::string> atA, atB;
  };
  const std::string start = std::string("A") + kTokenPath;
  const std::string post = "POST " + std::string(kTokenPath) + " +body";
  // In the first case the 302 turns the POST into GET B/hop. The 307 then repeats a request that
  // has no body, so the origin check does not apply and the chain ends at B/steal. In the third
  // case the second 307 would carry the body to B, so it is refused before B is contacted.
  const Case cases[] = {
      {"302 elsewhere, then 307 there repeats the GET",
       {{start, 302, "B/hop"}, {"B/hop", 307, "B/steal"}},
       "B/steal",
       {post},
       {"GET /hop", "GET /steal"}},
      {"303 elsewhere, then 308 back to the gateway stays a GET",
       {{start, 303, "B/hop"}, {"B/hop", 308, "A/back"}},
       "A/back",
       {post, "GET /back"},
       {"GET /hop"}},
      {"307 within the gateway, then 307 elsewhere",
       {{start, 307, "A/again"}, {"A/again", 307, "B/steal"}},
       "refused B/steal",
       {post, "POST /again +body"},
       {}},
      {"308 straight elsewhere", {{start, 308, "B/steal"}}, "refused B/steal", {post}, {}},
      {"307 and 308 within the gateway keep the POST",
       {{start, 307, "A/a"}, {"A/a", 308, "A/b"}},
       "A/b",
       {post, "POST /a +body", "POST /b +body"},
       {}},
      {"301 then 307 within the gateway repeat the GET",
       {{start, 301, "A/a"}, {"A/a", 307, "A/b"}},
       "A/b",
       {post, "GET /a", "GET /b"},
       {}},
  };

  // Guards current, which the test changes between exchanges and the servers' threads read.
  std::mutex mutex;
  const Case* current = nullptr;
  // One certificate covers both addresses, so a chain that stops short of B was stopped by the
  // origin check and not by a failed TLS handshake.
  const auto identity = ca_.Issue({"localhost"}, {"127.0.0.1", "127.0.0.2"});
  int port = 0;
  auto urlOf = [&port](const std::string& at) {
    return "https://127.0.0." + std::string(at[0] == 'A' ? "1" : "2") + ":" + std::to_string(port) +
           at.substr(1);
  };
  // The letter is captured by value because the parameter is gone once this outer call returns,
  // while the server keeps using the inner handler.
  auto handler = [&](char server) {
    return [&, server](const testsupport::RecordedRequest& request) {
      std::string at = server + request.target;
      std::lock_guard lock(mutex);
      for (const auto& hop : current->hops)
        if (hop.from == at) return Reply(hop.status, "moved", {{"Location", urlOf(hop.to)}});
      // The token spells out where the chain ended, so comparing it with outcome checks the final
      // server and path.
      return TokenReply(at);
    };
  };
  TestHttpsServer a(identity, handler('A'));
  port = a.port();
  // Started second so that it can reuse A's port, which leaves the host as the only difference
  // between the two origins.
  TestHttpsServer b(identity, handler('B'), "127.0.0.2", port);

  // The servers record requests across all cases; from skips those that belong to earlier ones.
  auto shown = [](const std::vector<testsupport::RecordedRequest>& requests, std::size_t from) {
    std::vector<std::string> lines;
    for (std::size_t i = from; i < requests.size(); ++i)
      lines.push_back(requests[i].method + " " + requests[i].target +
                      (requests[i].body.empty() ? "" : " +body"));
    return lines;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the exchange, so that the comparisons below cover this case alone.
    std::size_t seenA = a.requests().size(), seenB = b.requests().size();
    {
      std::lock_guard lock(mutex);
      current = &c;
    }
    auto token = Exchange(a.address());
    if (c.outcome.starts_with("refused ")) {
      ASSERT_FALSE(token);
      // substr(8) drops the leading "refused ", leaving the shorthand of the location that the
      // error must name.
      EXPECT_EQ(token.error().message, "token exchange request failed: Post \"" +
                                           urlOf(c.outcome.substr(8)) +
                                           "\": redirect to another host refused");
    } else {
      ASSERT_TRUE(token) << token.error().message;
      EXPECT_EQ(*token, c.outcome);
    }
    // These also run for refused cases, where the list for B shows that the refused request was
    // not sent.
    EXPECT_EQ(shown(a.requests(), seenA), c.atA);
    EXPECT_EQ(shown(b.requests(), seenB), c.atB);
  }

  // What reaches B carries nothing of the key: no body and no header beyond the carried-over ones.
  const auto atB = b.requests();
  // Without this check the loop below would pass without testing anything if no request had
  // reached B.
  ASSERT_FALSE(atB.empty());
  for (const auto& request : atB) {
    // Content-Length is missing from the set because these are GETs without a body; Content-Type
    // and Referer remain.
    EXPECT_THAT(request.HeaderNames(),
                ::testing::UnorderedElementsAre("host", "user-agent", "accept-encoding",
                                                "content-type", "referer"));
    for (const auto& [name, value] : request.headers) {
      EXPECT_THAT(value, Not(HasSubstr("the-secret"))) << name;
      EXPECT_THAT(value, Not(HasSubstr("the-id"))) << name;
    }
  }
}

// A Location is the server's text: an error shows it escaped and cut to 512 bytes.
TEST_F(HttpsExchangeTest, ErrorsShowLocationsEscapedAndCut) {
  // Guards answer, which is replaced between exchanges while the server's thread copies it into
  // replies.
  std::mutex mutex;
  ScriptedReply answer;
  TestHttpsServer server(LocalIdentity(), [&](const auto&) {
    std::lock_guard lock(mutex);
    return answer;
  });
  // The host differs from the gateway's, so a 307 to it is refused before any connection is made;
  // no server has to listen there.
  const std::string elsewhere = "https://127.0.0.2:" + std::to_string(server.port()) + "/";
  // 601 bytes with the slash, so cutting at 512 leaves the 89 more bytes the message reports.
  const std::string deep = "/" + std::string(600, 'c');
  struct Case {
    int status;
    std::string location;
    std::string message;
  };
  // With a five-digit port the prefix in elsewhere is 24 bytes, so the first location has 60,024
  // bytes and the message counts 59,512 more. The second names no host and stays within the
  // origin, so the POST is repeated until the redirect limit ends it.
  const Case cases[] = {
      {307, elsewhere + std::string(60'000, 'a'),
       "Post \"" + (elsewhere + std::string(60'000, 'a')).substr(0, 512) + " ... (" +
           std::to_string(elsewhere.size() + 60'000 - 512) +
           " more bytes)\": redirect to another host refused"},
      {307, deep,
       "Post \"" + deep.substr(0, 512) + " ... (89 more bytes)\": stopped after 10 redirects"},
      // Not a URL curl resolves, so shown as sent, escaped: control bytes, a stray byte, a quote
      // and a backslash.
      {307, "/x\x01\x1b[31m\xff\"\\",
       "Post \"/x\\x01\\x1b[31m\\xff\\\"\\\\\": redirect to another host refused"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      answer = Reply(c.status, "moved", {{"Location", c.location}});
    }
    auto token = Exchange(server.address());
    ASSERT_FALSE(token) << c.message;
    EXPECT_EQ(token.error().message, "token exchange request failed: " + c.message);
  }
}

// A Location may carry the secret back: the client's redactor takes it out of the error.
TEST_F(HttpsExchangeTest, ALocationEchoingTheSecretShowsItRedacted) {
  TestHttpsServer server(LocalIdentity(), [&](const auto&) {
    // The secret comes back in encoded form in both parameters, so a search for its literal text
    // would not find it.
    return Reply(307, "moved",
                 {{"Location", "https://127.0.0.2:1/?k=the%2Dsecret&b=dGhlLXNlY3JldA"}});
  });
  CurlHttpsClient client(env_, kUserAgent);
  // Has to be set before the request, since Post applies the redactor while it builds the error.
  client.RedactEchoes(Redactor({"the-secret"}));
  auto token = ExchangeGatewayToken(client, server.address(), "the-id", "the-secret");
  ASSERT_FALSE(token);
  // Redaction runs before the URL is escaped and cut, so the redactor sees the whole text. In the
  // second parameter the last character stays visible after the marker.
  EXPECT_EQ(
      token.error().message,
      "token exchange request failed: Post \"https://127.0.0.2:1/?k=[REDACTED]&b=[REDACTED]A\": "
      "redirect to another host refused");
}

// A 307 or 308 would send the API secret again, so it is followed only within the origin of the
// request it answers; the other redirects send no body and go anywhere https.
TEST_F(HttpsExchangeTest, RedirectsThatWouldResendTheSecretElsewhereAreRefused) {
  // Where the server redirects to, set between exchanges and read by its thread.
  std::mutex mutex;
  int status = 0;
  std::string target;
  // Sets both values under one lock, so the handler cannot pair a new status with an old target.
  auto redirect = [&](int code, std::string to) {
    std::lock_guard lock(mutex);
    status = code;
    target = std::move(to);
  };
  TestHttpsServer server(LocalIdentity(), [&](const auto& request) {
    if (request.target == "/same") return TokenReply("same");
    std::lock_guard lock(mutex);
    return Reply(status, "moved", {{"Location", target}});
  });
  // The other servers would hand out a token, so a redirect followed by mistake shows up as a
  // successful exchange.
  auto elsewhere = [](const auto&) { return TokenReply("elsewhere"); };
  const auto identity = ca_.Issue({"localhost"}, {"127.0.0.1", "127.0.0.2"});
  // This origin differs from the gateway's in the port alone; the next one differs in the address
  // alone.
  TestHttpsServer otherPort(identity, elsewhere);
  TestHttpsServer otherHost(identity, elsewhere, "127.0.0.2", server.port());
  const std::string port = std::to_string(server.port());

  struct Case {
    int status;
    std::string target;
    // The absolute URL the error must show when it differs from the Location as sent; empty means
    // target is shown unchanged.
    std::string resolved;
  };
  // The cases vary the port, the address, the host name and the scheme. localhost counts as
  // another host even though it leads to the same machine. The last is a location without a
  // scheme, which takes https from the request it answers and is then refused for its port.
  const Case refused[] = {
      {307, "https://" + otherPort.address() + "/next", ""},
      {308, "https://" + otherHost.address() + "/next", ""},
      {307, "https://localhost:" + port + "/next", ""},
      {308, "http://127.0.0.1:" + port + "/next", ""},
      {307, "//" + otherPort.address() + "/x?y", "https://" + otherPort.address() + "/x?y"},
  };
  for (const auto& c : refused) {
    redirect(c.status, c.target);
    auto token = Exchange(server.address());
    ASSERT_FALSE(token) << c.target;
    EXPECT_EQ(token.error().message, "token exchange request failed: Post \"" +
                                         (c.resolved.empty() ? c.target : c.resolved) +
                                         "\": redirect to another host refused");
  }
  // One request per case: the POST that was answered with the redirect.
  EXPECT_EQ(server.requests().size(), std::size(refused));
  EXPECT_TRUE(otherPort.requests().empty());
  EXPECT_TRUE(otherHost.requests().empty());

  // The same origin spelled out in full is followed with the body...
  redirect(308, "https://127.0.0.1:" + port + "/same");
  auto token = Exchange(server.address());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "same");
  auto requests = server.requests();
  // Five refused exchanges, then the POST that was redirected and its repetition at /same, make
  // seven.
  ASSERT_EQ(requests.size(), std::size(refused) + 2);
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().body, requests.front().body);

  // ...and a 303, which sends no body, goes to another host as before.
  redirect(303, "https://" + otherHost.address() + "/next");
  token = Exchange(server.address());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "elsewhere");
  requests = otherHost.requests();
  // The count of one also shows that the earlier refused 308 never got here.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
}

// Two redirects end the chain as ordinary replies: one without a Location, and one that points to
// plain http. Their status and body then reach the caller like those of any other refusal.
TEST_F(HttpsExchangeTest, RedirectsThatAreNotFollowedAreTheFinalReply) {
  std::atomic<int> port = 0;
  TestHttpsServer server(LocalIdentity(), [&port](const auto& request) {
    // These two answers differ from the expected 302, so a client that asked again, or without its
    // body, would fail the test with another result.
    if (request.target == "/plain") return TokenReply("never");
    if (request.body.empty()) return Reply(500, "unexpected");
    return Reply(302, "no location here");
  });
  port = server.port();
  auto token = Exchange(server.address());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "token exchange returned 302: no location here");

  // A 301 drops the body, so the origin check is skipped and the test for https alone decides that
  // the chain ends here.
  TestHttpsServer toHttp(LocalIdentity(), [&port](const auto&) {
    return Reply(301, "to http",
                 {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/plain"}});
  });
  token = Exchange(toHttp.address());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "token exchange returned 301: to http");
  EXPECT_EQ(toHttp.requests().size(), 1u);
  // Still only the request from the first half: /plain was not asked for.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The counter is raised before it is compared with the limit of 10, so nine redirects are followed
// and the tenth fails. That makes ten requests, and the error shows the Location as the server
// sent it, unresolved.
TEST_F(HttpsExchangeTest, TheTenthRedirectEndsTheRequest) {
  TestHttpsServer server(LocalIdentity(), [](const auto&) {
    return Reply(307, "", {{"Location", "/again"}});
  });
  auto token = Exchange(server.address());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message,
            "token exchange request failed: Post \"/again\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 10u);
}

// Covers both halves of certificate checking: a trusted issuer with the wrong names, and the right
// names from an issuer the client does not know.
TEST_F(HttpsExchangeTest, CertificatesThatDoNotFitAreRejected) {
  testsupport::TestCa stranger("someone else's CA");
  TestHttpsServer wrongHost(ca_.Issue({"gw.example"}, {"10.1.2.3"}),
                            [](const auto&) { return TokenReply("never"); });
  TestHttpsServer untrusted(stranger.Issue({"localhost"}, {"127.0.0.1"}),
                            [](const auto&) { return TokenReply("never"); });
  for (const TestHttpsServer* server : {&wrongHost, &untrusted}) {
    auto token = Exchange(server->address());
    ASSERT_FALSE(token);
    // Only the start is compared, because the reason after it is worded by libcurl and its TLS
    // library.
    EXPECT_THAT(token.error().message,
                StartsWith("token exchange request failed: Post \"" + UrlOf(*server) + "\": "));
    // The handshake fails before any HTTP is sent, so the secret never leaves the client.
    EXPECT_TRUE(server->requests().empty());
  }
}

// The space makes the URL invalid for libcurl, and the error still has to show the URL as it was
// built.
TEST_F(HttpsExchangeTest, AGatewayThatMakesNoUrlFailsTheRequest) {
  auto token = Exchange("bad host");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().message,
              StartsWith("token exchange request failed: Post "
                         "\"https://bad host/api/velquor/v1/api-keys/token\": "));
}

TEST_F(HttpsExchangeTest, RepliesPastTheSizeLimitFailReading) {
  // Equal to the default maxBody of HttpsLimits; the two must change together.
  const std::size_t limit = 1 << 20;
  std::string fits = R"({"token":"big"})";
  // Pads the JSON with spaces to exactly the limit, which is still accepted because OnBody refuses
  // only what goes beyond it.
  fits.resize(limit, ' ');
  TestHttpsServer server(LocalIdentity(), [&fits](const auto& request) {
    if (request.target == "/fits") return Reply(200, fits);
    return Reply(200, std::string(limit + 1, 'x'));
  });
  auto token = Exchange(server.address());
  ASSERT_FALSE(token);
  // The headers had already arrived when OnBody stopped the transfer, so Post returns a reply with
  // readError set, and the message speaks of reading instead of a failed request.
  EXPECT_EQ(token.error().message, "failed to read token response: reply body exceeds 1 MiB");

  // Calls Post directly because the exchange uses a fixed path, while this reply is served at
  // /fits.
  CurlHttpsClient client(env_, kUserAgent);
  auto reply = client.Post("https://" + server.address() + "/fits", {}, "{}");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_FALSE(reply->readError);
  EXPECT_EQ(reply->body.size(), limit);
}

// The header promises 100 bytes but only five follow before the connection closes. The reply has
// begun by then, so this counts as a read error.
TEST_F(HttpsExchangeTest, ABodyCutShortFailsReadingNotTheRequest) {
  TestHttpsServer server(LocalIdentity(), [](const auto&) {
    return ScriptedReply{
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"tok"};
  });
  auto token = Exchange(server.address());
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().message, StartsWith("failed to read token response: "));
}

// Tests the limits at two stages: a peer that stalls during the TLS handshake, and one that
// completes it but does not answer the request.
TEST_F(HttpsExchangeTest, TimeLimitsEndTheRequest) {
  HttpsLimits quick;
  quick.connect = std::chrono::milliseconds(300);
  quick.total = std::chrono::milliseconds(600);

  // A peer that accepts connections in the kernel but never speaks TLS.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address was zeroed, so the port is 0 and the kernel picks a free one; getsockname below
  // reads it back.
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Nothing ever calls accept: the kernel completes TCP connections for a listening socket by
  // itself, so the client connects and then waits for a TLS answer.
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string gateway = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The socket must stay open until this returns, otherwise the connection would be refused
  // instead of timing out.
  auto token = Exchange(gateway, quick);
  ::close(silent);
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().message,
              StartsWith("token exchange request failed: Post \"https://" + gateway));

  // Here the connection is established, so the 300 ms connect limit is met and the 600 ms total is
  // what ends the wait.
  TestHttpsServer hanging(LocalIdentity(), [](const auto&) { return ScriptedReply{"", true}; });
  token = Exchange(hanging.address(), quick);
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().message,
              StartsWith("token exchange request failed: Post \"" + UrlOf(hanging) + "\": "));
  EXPECT_THAT(token.error().message, HasSubstr("timed out"));
}

// Without an identity the server speaks plain HTTP, as a proxy reached through an http URL must.
TEST_F(HttpsExchangeTest, AnHttpsProxyIsAskedForATunnel) {
  TestHttpsServer proxy(std::nullopt, [](const auto&) { return Reply(403, "no tunnel"); });
  env_.Set("HTTPS_PROXY", "http://" + proxy.address());
  // The name need not resolve, because libcurl passes it to the proxy in the CONNECT request.
  auto token = Exchange("gw.example:8443");
  ASSERT_FALSE(token);
  // The proxy's 403 must not pass for the gateway's reply. CURLOPT_SUPPRESS_CONNECT_HEADERS keeps
  // it away from OnHeader, so no final reply is seen and the request itself fails.
  EXPECT_THAT(token.error().message,
              StartsWith("token exchange request failed: Post "
                         "\"https://gw.example:8443/api/velquor/v1/api-keys/token\": "));
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "gw.example:8443");
}

TEST(CurlLibraryLoadTest, AMissingLibraryIsAClearRequestFailure) {
  testsupport::MapEnvironment env;
  // Construction succeeds even with a bad name, since the library is opened on the first Post.
  CurlHttpsClient missing(env, kUserAgent, {}, "libzka-no-such-library.so.0");
  auto reply = missing.Post("https://gw.example/x", {}, "{}");
  ASSERT_FALSE(reply);
  // The text after this prefix comes from the system's loader, so it is left out of the
  // comparison.
  EXPECT_THAT(reply.error().message,
              StartsWith("Post \"https://gw.example/x\": cannot load the HTTPS client library "
                         "libzka-no-such-library.so.0: "));

  // zlib loads without trouble but has none of libcurl's functions, so the failure comes from the
  // symbol lookup and not from opening the file.
  CurlHttpsClient notCurl(env, kUserAgent, {}, "libz.so.1");
  reply = notCurl.Post("https://gw.example/x", {}, "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            "Post \"https://gw.example/x\": cannot load the HTTPS client library libz.so.1: "
            "missing function curl_global_init");
}

}  // namespace
}  // namespace installer::token
