#include "installer/token/origin.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace installer::token {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<Origin> OriginOf(const CurlLibrary& curl, const std::string& url) {
  CURLU* handle = curl.url();
  if (!handle) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl.url_get(handle, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string copy = Lower(text);
    curl.free(text);
    return copy;
  };
  std::optional<Origin> origin;
  if (curl.url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host && port) origin = Origin{*scheme, *host, *port};
  }
  curl.url_cleanup(handle);
  return origin;
}

}  // namespace

bool SameOrigin(const CurlLibrary& curl, const std::string& a, const std::string& b) {
  auto first = OriginOf(curl, a), second = OriginOf(curl, b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

}  // namespace installer::token
