#pragma once

#include <string_view>

namespace app {

bool IsAsciiDigit(char c);
bool IsAsciiAlnum(char c);

// Dot-separated labels of letters, digits and hyphens; one whose last label reads as a number is
// refused, as URL parsers would take it for an old form of IPv4 address.
bool IsHostName(std::string_view name);
// Four decimal numbers 0 to 255, without leading zeros (inet_pton's form).
bool IsIPv4Address(std::string_view text);
bool IsIPv6Address(std::string_view text);
// 1 to 65535 in decimal, without a leading zero.
bool IsPort(std::string_view text);

// A host (a DNS name, an IPv4 address, or an IPv6 address in brackets), optionally followed by
// ":PORT", and nothing else.
bool IsUsableGateway(std::string_view gateway);

}  // namespace app
