#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A private key and its certificate, both in PEM.
struct PemIdentity {
  std::string certificate;
  std::string key;
};

// A certificate authority made at test time, which issues server certificates.
class TestCa {
 public:
  explicit TestCa(const std::string& commonName = "zka test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificatePem() const { return certificatePem_; }
  // A server certificate naming these DNS names and IP addresses as its subject alternatives.
  PemIdentity Issue(const std::vector<std::string>& dnsNames,
                    const std::vector<std::string>& ipAddresses) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string certificatePem_;
};

// One request as the server read it.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The first value of a header, by name in any case.
  std::optional<std::string> Header(std::string_view name) const;
  // Every header name, lower-cased, in order.
  std::vector<std::string> HeaderNames() const;
};

// What the server answers: these bytes, or nothing at all until it stops (hang).
struct ScriptedReply {
  std::string bytes;
  bool hang = false;
};

// A complete HTTP/1.1 reply with Content-Length and "Connection: close" added.
ScriptedReply Reply(int status, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});

// A server on 127.0.0.1 at a free port, one request per connection, answering from a handler
// and recording what it got. With an identity it speaks TLS (HTTP/1.1), without one plain HTTP.
// Another loopback address (127.x.y.z) and a given port can be asked for, so that a second server
// can stand at another host with the same port.
class TestHttpsServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  TestHttpsServer(std::optional<PemIdentity> identity, Handler handler,
                  std::string loopbackAddress = "127.0.0.1", int port = 0);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", or the loopback address asked for.
  std::string address() const { return ip_ + ":" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const;

 private:
  struct Connection;
  void Serve();
  void HandleConnection(int fd);
  bool ReadRequest(Connection& connection, RecordedRequest& request);

  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX, when speaking TLS
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::string ip_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace testsupport
