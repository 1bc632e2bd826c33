#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace testsupport {

// Base64 as a peer writes it, in the standard or the URL alphabet, with or without its padding:
// for tests of what the tool must recognise, written apart from the tool's own encoder.
inline std::string Base64(std::string_view data, bool url = false, bool padded = true) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    for (size_t k = 0; k < 4; ++k) {
      if (k <= std::min<size_t>(data.size() - i, 3))
        encoded += alphabet[n >> (18 - 6 * k) & 63];
      else if (padded)
        encoded += '=';
    }
  }
  return encoded;
}

}  // namespace testsupport
