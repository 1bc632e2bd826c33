#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

// The SHA-256 digest of the bytes of data. Written here rather than taken from libcrypto so the
// binary does not load it at start-up for one small hash.
std::array<std::uint8_t, 32> Sha256(std::string_view data);

// The SHA-256 digest of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace installer
