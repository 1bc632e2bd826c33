#include "zandrel-k8s-agent/gateway_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace app {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Dot-separated labels of 1 to 63 letters, digits and hyphens, none starting or ending with a
// hyphen, at most 253 bytes in all. A last label that reads as a number (decimal, or hexadecimal
// after "0x") would make URL parsers take the whole name for an IPv4 address in one of its old
// forms ("0x7f.1", "127.1"): such a name must be a dotted-quad address instead.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  for (size_t start = 0; start <= name.size();) {
    size_t end = std::min(name.find('.', start), name.size());
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!IsAsciiAlnum(c) && c != '-') return false;
    last = label;
    start = end + 1;
  }
  std::string_view digits = last;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x') {
    digits.remove_prefix(2);
    return !std::ranges::all_of(
        digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return !std::ranges::all_of(digits, IsAsciiDigit);
}

bool IsIPv4Address(std::string_view text) {
  in_addr address;
  return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

bool IsIPv6Address(std::string_view text) {
  in6_addr address;
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0' || !std::ranges::all_of(text, IsAsciiDigit))
    return false;
  return std::stoi(std::string(text)) <= 65535;
}

// The gateway becomes "https://" + gateway in the collectors' endpoints and the token exchange:
// it must be a host (a DNS name, an IPv4 address, or an IPv6 address in brackets) optionally
// followed by ":PORT", and nothing else, so that every URL parser reads the same host and port
// from it and none takes a part of it for a user, a path, a query or a fragment.
bool IsUsableGateway(std::string_view gateway) {
  std::string_view port;
  if (gateway.starts_with('[')) {
    size_t close = gateway.find(']');
    if (close == std::string_view::npos || !IsIPv6Address(gateway.substr(1, close - 1)))
      return false;
    port = gateway.substr(close + 1);
  } else {
    size_t colon = std::min(gateway.find(':'), gateway.size());
    std::string_view host = gateway.substr(0, colon);
    if (!IsIPv4Address(host) && !IsHostName(host)) return false;
    port = gateway.substr(colon);
  }
  if (port.empty()) return true;
  return port[0] == ':' && IsPort(port.substr(1));
}

}  // namespace app
