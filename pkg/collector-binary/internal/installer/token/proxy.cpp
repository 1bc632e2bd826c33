#include "installer/token/proxy.hpp"

#include <string_view>

#include "text/strings.hpp"

namespace installer::token {

namespace {

std::string FirstSet(const Environment& env, const char* upper, const char* lower) {
  std::string value = env.Get(upper);
  return value.empty() ? env.Get(lower) : value;
}

}  // namespace

ProxySettings ProxyFromEnvironment(const Environment& env) {
  ProxySettings settings;
  settings.proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");

  std::string list;
  const std::string exceptions = FirstSet(env, "NO_PROXY", "no_proxy");
  std::string_view rest = exceptions;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view entry = text::TrimSpace(rest.substr(0, comma));
    // A lone "*" anywhere in the list means every host; libcurl only knows it as the whole list.
    if (entry == "*") return {settings.proxy, "*"};
    if (!entry.empty()) {
      list.append(entry);
      list += ',';
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  settings.noProxy = list + "localhost,127.0.0.0/8,::1";
  return settings;
}

}  // namespace installer::token
