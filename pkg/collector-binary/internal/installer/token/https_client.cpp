#include "installer/token/https_client.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "installer/token/curl_library.hpp"
#include "installer/token/origin.hpp"
#include "installer/token/proxy.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace installer::token {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// As much of a URL as an error shows: a Location is the server's text, like a reply body.
constexpr std::size_t kShownUrlBytes = 512;

// One request of the chain: the first POST, then one per redirect followed.
struct Hop {
  std::string method = "POST";
  std::string url;
  bool sendBody = true;
  std::string referer;
};

// What the callbacks learn while one request runs.
struct HopState {
  std::size_t maxBody = 0;
  long status = 0;
  // The header block of a final (non-1xx) reply has ended: a reply has arrived.
  bool headersDone = false;
  std::optional<std::string> location;
  std::string body;
  bool bodyTooLarge = false;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

long ParseStatus(std::string_view statusLine) {
  size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  long code = 0;
  for (size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
    char c = statusLine[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<HopState*>(user);
  std::string_view line(data, size * count);
  // Trailers arrive here too, after the body; only the reply's own header block counts.
  if (state.headersDone) return size * count;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    state.status = ParseStatus(line);
    state.location.reset();
  } else if (line.empty()) {
    if (state.status >= 200) state.headersDone = true;
  } else if (StartsWithNoCase(line, "location:") && !state.location) {
    state.location = std::string(text::TrimSpace(line.substr(9)));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<HopState*>(user);
  size_t length = size * count;
  if (state.body.size() + length > state.maxBody) {
    state.bodyTooLarge = true;
    return 0;  // ends the transfer
  }
  state.body.append(data, length);
  return length;
}

// A URL or Location in quotes for an error line: cut after kShownUrlBytes bytes as a reply body
// is, escaped as a reply body is, and with its own quotes and backslashes escaped too.
std::string ShownUrl(std::string_view url) {
  size_t kept = 0;
  while (kept < url.size()) {
    size_t size = text::DecodeRune(url.substr(kept)).size;
    if (kept + size > kShownUrlBytes) break;
    kept += size;
  }
  std::string shown = "\"";
  size_t start = 0;
  for (size_t at = 0; at <= kept; ++at) {
    if (at < kept && url[at] != '"' && url[at] != '\\') continue;
    shown += text::ShowSafely(url.substr(start, at - start), kShownUrlBytes);
    if (at < kept) {
      shown += '\\';
      shown += url[at];
    }
    start = at + 1;
  }
  if (kept < url.size()) shown += " ... (" + std::to_string(url.size() - kept) + " more bytes)";
  return shown + "\"";
}

// The cause of a request that got no final reply. The operation is named after the first
// request of the chain, the URL after the request that failed.
std::string RequestFailure(const Redactor& echoes, std::string_view url, std::string_view reason) {
  return "Post " + ShownUrl(echoes.Apply(url)) + ": " + std::string(reason);
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Collects the first failure of a series of curl_easy_setopt calls.
class Options {
 public:
  Options(const CurlLibrary& curl, CURL* handle) : curl_(curl), handle_(handle) {}
  template <typename Value>
  void Set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl_.easy_setopt(handle_, option, value);
  }
  CURLcode code() const { return code_; }

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// What every request of a chain shares.
struct RequestSettings {
  const std::string& body;
  const std::string& userAgent;
  ProxySettings proxy;
  std::string caFile;
  std::string caDir;
};

// Sets up one request on a freshly reset handle.
CURLcode Configure(const CurlLibrary& curl, CURL* handle, const Hop& hop,
                   const RequestSettings& settings, curl_slist* headers, milliseconds connect,
                   milliseconds total, HopState& state, char* errorText) {
  Options set(curl, handle);
  set.Set(CURLOPT_URL, hop.url.c_str());
  set.Set(CURLOPT_PROTOCOLS_STR, "https");
  set.Set(CURLOPT_FOLLOWLOCATION, 0L);
  if (hop.sendBody) {
    set.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(settings.body.size()));
    set.Set(CURLOPT_POSTFIELDS, settings.body.data());
    if (hop.method != "POST") set.Set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    set.Set(CURLOPT_HTTPGET, 1L);
  }
  set.Set(CURLOPT_HTTPHEADER, headers);
  set.Set(CURLOPT_USERAGENT, settings.userAgent.c_str());
  set.Set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  set.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) {
    set.Set(CURLOPT_CAINFO, settings.caFile.c_str());
    set.Set(CURLOPT_PROXY_CAINFO, settings.caFile.c_str());
  }
  if (!settings.caDir.empty()) {
    set.Set(CURLOPT_CAPATH, settings.caDir.c_str());
    set.Set(CURLOPT_PROXY_CAPATH, settings.caDir.c_str());
  }
  // Set even when empty: an empty proxy keeps curl from reading other proxy variables.
  set.Set(CURLOPT_PROXY, settings.proxy.proxy.c_str());
  set.Set(CURLOPT_NOPROXY, settings.proxy.noProxy.c_str());
  set.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  set.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  set.Set(CURLOPT_VERBOSE, 0L);
  // SIGALRM ends the tool with its clean-up: a resolver timed by alarm() must never raise it.
  set.Set(CURLOPT_NOSIGNAL, 1L);
  set.Set(CURLOPT_ERRORBUFFER, errorText);
  set.Set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set.Set(CURLOPT_HEADERDATA, static_cast<void*>(&state));
  set.Set(CURLOPT_WRITEFUNCTION, &OnBody);
  set.Set(CURLOPT_WRITEDATA, static_cast<void*>(&state));
  return set.code();
}

}  // namespace

CurlHttpsClient::CurlHttpsClient(const Environment& env, std::string userAgent, HttpsLimits limits,
                                 std::string library)
    : env_(env), userAgent_(std::move(userAgent)), limits_(limits), library_(std::move(library)) {}

CurlHttpsClient::~CurlHttpsClient() = default;

Result<HttpReply> CurlHttpsClient::Post(const std::string& url,
                                        const std::vector<std::string>& headers,
                                        const std::string& body) {
  if (!curl_) {
    auto loaded = CurlLibrary::Load(library_);
    if (!loaded) return Fail(RequestFailure(echoes_, url, loaded.error().message));
    curl_ = std::move(*loaded);
  }
  CurlEasy easy(*curl_);
  if (!easy.get()) return Fail(RequestFailure(echoes_, url, "cannot create a request handle"));

  const auto deadline = steady_clock::now() + limits_.total;
  const RequestSettings settings{body, userAgent_, ProxyFromEnvironment(env_),
                                 env_.Get("SSL_CERT_FILE"), env_.Get("SSL_CERT_DIR")};

  Hop hop;
  hop.url = url;
  for (int redirects = 0;;) {
    auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (remaining <= milliseconds::zero())
      return Fail(RequestFailure(
          echoes_, hop.url,
          "the exchange took longer than " + std::to_string(limits_.total.count()) + " ms"));

    CurlHeaderList list(*curl_);
    bool listed = true;
    for (const auto& header : headers) listed = listed && list.Append(header);
    // An empty value removes a header curl would add by itself.
    listed = listed && list.Append("Expect:") && list.Append("Accept:");
    if (!hop.referer.empty()) listed = listed && list.Append("Referer: " + hop.referer);
    if (!listed) return Fail(RequestFailure(echoes_, hop.url, "out of memory"));

    HopState state;
    state.maxBody = limits_.maxBody;
    char errorText[CURL_ERROR_SIZE] = "";

    curl_->easy_reset(easy.get());
    CURLcode setup = Configure(*curl_, easy.get(), hop, settings, list.get(),
                               std::min(limits_.connect, remaining), remaining, state, errorText);
    if (setup != CURLE_OK)
      return Fail(
          RequestFailure(echoes_, hop.url,
                         std::string("cannot set up the request: ") + curl_->easy_strerror(setup)));

    CURLcode code = curl_->easy_perform(easy.get());
    std::string reason = state.bodyTooLarge
                             ? "reply body exceeds " + text::SizeText(limits_.maxBody)
                         : errorText[0] ? std::string(errorText)
                                        : std::string(curl_->easy_strerror(code));
    if (!state.headersDone)
      return Fail(
          RequestFailure(echoes_, hop.url, code == CURLE_OK ? "the server sent no reply" : reason));

    if (IsFollowedRedirect(state.status) && state.location && !state.location->empty()) {
      char* next = nullptr;
      curl_->easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
      if (!next)
        return Fail(RequestFailure(
            echoes_, hop.url,
            "failed to parse Location header " + ShownUrl(echoes_.Apply(*state.location))));
      std::string nextUrl = next;
      // A 301, 302 or 303 turns the request into a GET without body; a 307 or 308 repeats the
      // current request as it is, so a GET stays a GET.
      Hop following = hop;
      if (state.status <= 303) {
        following.method = "GET";
        following.sendBody = false;
      }
      // The body holds the API secret: it goes only to the origin of the first request.
      if (following.sendBody && !SameOrigin(*curl_, url, nextUrl))
        return Fail(RequestFailure(echoes_, nextUrl, "redirect to another host refused"));
      if (++redirects >= limits_.maxRedirects)
        return Fail(
            RequestFailure(echoes_, *state.location,
                           "stopped after " + std::to_string(limits_.maxRedirects) + " redirects"));
      // A redirect elsewhere than to https ends the chain with that reply.
      if (StartsWithNoCase(nextUrl, "https://")) {
        following.referer = hop.url;
        following.url = std::move(nextUrl);
        hop = std::move(following);
        continue;
      }
    }

    HttpReply reply;
    reply.status = state.status;
    reply.body = std::move(state.body);
    if (code != CURLE_OK) reply.readError = Error{reason};
    return reply;
  }
}

}  // namespace installer::token
