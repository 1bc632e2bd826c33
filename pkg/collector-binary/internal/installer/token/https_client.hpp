#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/common/os_names.hpp"
#include "installer/common/redactor.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"

namespace installer::token {

class CurlLibrary;

// The final reply of a request, after any redirects.
struct HttpReply {
  long status = 0;
  std::string body;
  // Set when the reply's headers arrived but its body could not be read in full; body then
  // holds what was read.
  std::optional<Error> readError;
};

// Sends a POST over HTTPS and follows redirects to https locations: a 301, 302 or 303 with a GET
// without body, a 307 or 308 with the current request unchanged (a GET stays a GET). The POST and
// its body go only to the origin (scheme, host and port) of url; a redirect that would carry them
// elsewhere fails the request. headers are "Name: value" lines. An error means no final reply
// arrived; its message names the request like `Post "https://host/path": reason`, the URL escaped
// and cut short.
class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  virtual Result<HttpReply> Post(const std::string& url, const std::vector<std::string>& headers,
                                 const std::string& body) = 0;
};

struct HttpsLimits {
  // Name resolution, connecting and the TLS handshake of one connection together.
  std::chrono::milliseconds connect{40'000};
  // The whole exchange, redirects and reading the reply included.
  std::chrono::milliseconds total{120'000};
  std::size_t maxBody = 1 << 20;
  int maxRedirects = 10;
};

// The client on libcurl, which it opens on the first request. Trusted roots are the system's,
// or SSL_CERT_FILE / SSL_CERT_DIR when set; the proxy comes from the environment.
class CurlHttpsClient : public HttpsClient {
 public:
  CurlHttpsClient(const Environment& env, std::string userAgent, HttpsLimits limits = {},
                  std::string library = "libcurl.so.4");
  ~CurlHttpsClient() override;

  Result<HttpReply> Post(const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body) override;
  // The secrets a URL or Location in an error must not show: a server may echo them there.
  void RedactEchoes(Redactor echoes) { echoes_ = std::move(echoes); }

 private:
  const Environment& env_;
  std::string userAgent_;
  HttpsLimits limits_;
  std::string library_;
  std::unique_ptr<CurlLibrary> curl_;
  Redactor echoes_;
};

}  // namespace installer::token
