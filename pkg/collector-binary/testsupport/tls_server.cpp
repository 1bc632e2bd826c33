/*
 * Builds short-lived certificates in memory and runs a loopback server that records requests and
 * plays back scripted replies. A TestCa signs a fresh key for the names it is given, and the
 * resulting PEM pair can be handed to TestHttpsServer, which loads it into a TLS context before it
 * starts its thread. That one thread accepts a connection, reads a request, records it, asks the
 * handler for a reply and closes, so connections are served strictly one after another. The
 * request list is shared with callers under a mutex. A wake pipe, written once by the destructor,
 * interrupts the thread's polls.
 */
#include "testsupport/tls_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace testsupport {

namespace {

// Takes the oldest entry from the calling thread's OpenSSL error queue, so it should be called
// right after the failing call, before other OpenSSL work can change the queue.
[[noreturn]] void Die(const std::string& what) {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error("test TLS setup: " + what + ": " + reason);
}

// The free function is a template argument, so the deleter holds no state and can be
// default-constructed by unique_ptr. It has to return void, which is why BIO_free_all fits and
// BIO_free, which returns int, would not.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Die("key generation");
  return key;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context supplies
// the certificates that some values are computed from: "hash" needs the public key of cert, and
// "keyid" needs the subject key identifier of issuer, so both must be in place before the call.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  // Position -1 appends. X509_add_ext stores a copy, so the extension made here still has to be
  // freed.
  if (!extension || !X509_add_ext(cert, extension, -1)) Die("extension " + value);
  X509_EXTENSION_free(extension);
}

// A certificate for key, signed by issuerKey; a self-signed one when issuer is null.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                       EVP_PKEY* issuerKey,
                       const std::vector<std::pair<int, std::string>>& extensions) {
  CertPtr cert(X509_new());
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within eight DER bytes: a first byte of 0xFF becomes
  // 0x7F, whereas a set top bit would need an extra leading zero byte to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Versions are encoded from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Starting an hour in the past tolerates a verifier whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  // This pointer belongs to the certificate, so the entry added below edits the subject in place
  // and nothing is freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // With no issuer the certificate acts as its own signer. Its subject must therefore be filled in
  // before it is copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  // Comes after the public key is set, because a "hash" identifier is computed from it, and before
  // signing, because the signature covers the extensions.
  for (const auto& [nid, value] : extensions) AddExtension(cert.get(), signer, nid, value);
  if (!X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256())) Die("signing");
  return cert;
}

// The data pointer refers to the BIO's own buffer, so the text is copied out while the caller
// still holds the BIO.
std::string MemoryText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string CertificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return MemoryText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return MemoryText(bio.get());
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
  }
  return "Status";
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
};

// The subject key identifier set here is what Issue later refers to through "keyid", so the two
// extension lists depend on each other.
TestCa::TestCa(const std::string& commonName) : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCertificate(impl_->key.get(), commonName, nullptr, nullptr,
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"}});
  certificatePem_ = CertificatePem(impl_->cert.get());
}

// Defined here, where Impl is complete, since unique_ptr cannot delete an incomplete type.
TestCa::~TestCa() = default;

PemIdentity TestCa::Issue(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses) const {
  std::string alternatives;
  for (const auto& name : dnsNames)
    alternatives += (alternatives.empty() ? "" : ",") + ("DNS:" + name);
  for (const auto& ip : ipAddresses)
    alternatives += (alternatives.empty() ? "" : ",") + ("IP:" + ip);
  KeyPtr key = NewKey();
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_authority_key_identifier, "keyid"}};
  if (!alternatives.empty()) extensions.emplace_back(NID_subject_alt_name, alternatives);
  std::string commonName = dnsNames.empty() ? "test server" : dnsNames.front();
  CertPtr cert =
      NewCertificate(key.get(), commonName, impl_->cert.get(), impl_->key.get(), extensions);
  return {CertificatePem(cert.get()), KeyPem(key.get())};
}

// Returns nullopt when the header is absent, which keeps that distinct from a header present with
// an empty value.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  std::string wanted = Lower(std::string(name));
  for (const auto& [key, value] : headers)
    if (Lower(key) == wanted) return value;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& [key, value] : headers) names.push_back(Lower(key));
  return names;
}

// The caller's headers come before the two added ones. Reply(200, "hi") gives the status line
// "HTTP/1.1 200 OK", then Content-Length: 2, Connection: close, a blank line and "hi". The length
// counts bytes, not characters.
ScriptedReply Reply(int status, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return {bytes + body, false};
}

// One accepted connection, with or without TLS on it.
struct TestHttpsServer::Connection {
  // Owned by this object and closed in its destructor, unlike wakeFd, which is borrowed from the
  // server and stays open.
  int fd = -1;
  int wakeFd = -1;
  SSL* ssl = nullptr;
  // Everything read so far, head and body together; Fill only appends to it.
  std::string buffer;

  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }

  // Waits for data or for the server to stop; false when stopped, at the end or on errors.
  bool Fill() {
    // Bytes already decrypted inside the SSL object do not make the socket readable, so polling
    // while some are pending could wait for data that has already arrived.
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // Gives up after ten seconds without data. A wake-up wins even if the client has sent
      // something too.
      if (::poll(fds, 2, 10'000) <= 0 || (fds[1].revents & POLLIN)) return false;
    }
    char chunk[16384];
    long got = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }

  void Write(const std::string& bytes) {
    size_t sent = 0;
    // A single call may accept only part of the bytes, so the loop continues from the offset
    // reached.
    while (sent < bytes.size()) {
      long n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                   : ::write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return;  // the client went away, as some tests make it
      sent += static_cast<size_t>(n);
    }
  }
};

TestHttpsServer::TestHttpsServer(std::optional<PemIdentity> identity, Handler handler,
                                 std::string loopbackAddress, int port)
    : handler_(std::move(handler)), ip_(std::move(loopbackAddress)) {
  // Tests never listen beyond the loopback network.
  if (!ip_.starts_with("127.")) throw std::runtime_error("test server: not a loopback address");
  // A client that drops the connection mid-reply must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // Held as void* so that the header needs no OpenSSL include; it is cast back where used.
    tls_ = context;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The memory BIO reads the identity's string without copying it, so the string must outlive
    // the BIO.
    BioPtr certBio(BIO_new_mem_buf(identity->certificate.data(),
                                   static_cast<int>(identity->certificate.size())));
    CertPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio(BIO_new_mem_buf(identity->key.data(), static_cast<int>(identity->key.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // The context takes its own references to the certificate and key, so the local owners can
    // release theirs at the end of this block.
    if (!cert || !key || !SSL_CTX_use_certificate(context, cert.get()) ||
        !SSL_CTX_use_PrivateKey(context, key.get()))
      Die("server identity");
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, ip_.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error("test server: bad address " + ip_);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test server: cannot listen on " + ip_ + ":" + std::to_string(port));
  // With port 0 the system picks a free port at bind, and getsockname has written the real number
  // back into address.
  port_ = ntohs(address.sin_port);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe failed");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  // Started last, because Serve uses the listening socket, the pipe and the TLS context at once.
  thread_ = std::thread([this] { Serve(); });
}

// The byte is never read from the pipe, so it stays readable and ends whichever poll the thread is
// in, or reaches next: in Serve, in Fill or in a hanging reply.
TestHttpsServer::~TestHttpsServer() {
  (void)!::write(wakeWrite_, "x", 1);
  // The descriptors and the context may be released only after the thread has finished using them.
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  ::close(listenFd_);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Returns a copy made under the lock, so the caller can examine it while the thread records more.
std::vector<RecordedRequest> TestHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpsServer::Serve() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // An interrupted poll is simply repeated; fds holds no usable results in that case.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) HandleConnection(fd);
  }
}

void TestHttpsServer::HandleConnection(int fd) {
  // Takes over the descriptor, so every return below closes the socket and frees the SSL object.
  Connection connection;
  connection.fd = fd;
  connection.wakeFd = wakeRead_;
  if (tls_) {
    // Bounded, so a client that never finishes the handshake cannot hold the server.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connection.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(connection.ssl, fd);
    // A client that rejects the certificate ends the handshake here.
    if (SSL_accept(connection.ssl) != 1) {
      // OpenSSL queues errors per thread and this thread goes on to serve other connections, so
      // leftovers are dropped here.
      ERR_clear_error();
      return;
    }
  }
  RecordedRequest request;
  if (!ReadRequest(connection, request)) return;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a client that has its reply will also find its request
    // in requests().
    requests_.push_back(request);
  }
  // Runs on the server thread with the mutex released, so a handler may itself call requests()
  // without deadlocking.
  ScriptedReply reply = handler_(request);
  if (reply.hang) {
    // Waits on the pipe alone: the client closing its end does not finish a hanging reply, and no
    // other connection is served meanwhile.
    pollfd wake{wakeRead_, POLLIN, 0};
    ::poll(&wake, 1, -1);
    return;
  }
  connection.Write(reply.bytes);
  // Sends the TLS close notification, so the client can tell a finished reply from a cut-off one.
  if (connection.ssl) SSL_shutdown(connection.ssl);
  ERR_clear_error();
}

bool TestHttpsServer::ReadRequest(Connection& connection, RecordedRequest& request) {
  size_t headEnd;
  while ((headEnd = connection.buffer.find("\r\n\r\n")) == std::string::npos)
    if (!connection.Fill()) return false;
  // A view into the buffer, valid only until the next Fill, whose append may move the storage. The
  // header loop therefore finishes with it before the body is read.
  std::string_view head(connection.buffer.data(), headEnd);

  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // Splits at the first and last space. In "GET /a HTTP/1.1" these are at 3 and 6, giving "GET",
  // the two characters "/a" from position 4, and "HTTP/1.1". With fewer than two spaces the
  // request is rejected.
  size_t first = requestLine.find(' ');
  size_t second = requestLine.rfind(' ');
  if (first == std::string_view::npos || second == first) return false;
  request.method = requestLine.substr(0, first);
  request.target = requestLine.substr(first + 1, second - first - 1);
  request.version = requestLine.substr(second + 1);

  // Stays 0 when no Content-Length header is sent, which leaves the body empty.
  size_t contentLength = 0;
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    // Moves on before the line is examined, so the continue below cannot repeat a line. On the
    // last header it becomes npos, which ends the loop after this pass.
    lineEnd = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(name, std::string(value));
    if (Lower(name) == "content-length") contentLength = std::stoul(std::string(value));
  }

  // Skips the four bytes of the blank-line marker. With headEnd 20 and a length of 5, the body
  // starts at 24 and reading goes on until 29 bytes are buffered.
  size_t bodyStart = headEnd + 4;
  while (connection.buffer.size() < bodyStart + contentLength)
    if (!connection.Fill()) return false;
  request.body = connection.buffer.substr(bodyStart, contentLength);
  return true;
}

}  // namespace testsupport
