#include "text/base64.hpp"

namespace text {

std::optional<std::string> Base64Decode(std::string_view encoded, Base64Alphabet alphabet) {
  while (encoded.ends_with('=') && encoded.size() % 4 != 1) {
    encoded.remove_suffix(1);
    // At most two "=" end a quantum; more, or padding that leaves a ragged length, is wrong.
    if (encoded.ends_with("==")) return std::nullopt;
  }
  if (encoded.size() % 4 == 1) return std::nullopt;
  const char plus = alphabet == Base64Alphabet::kUrl ? '-' : '+';
  const char slash = alphabet == Base64Alphabet::kUrl ? '_' : '/';
  std::string bytes;
  bytes.reserve(encoded.size() / 4 * 3 + 2);
  unsigned bits = 0;
  int count = 0;
  for (char c : encoded) {
    unsigned value = 0;
    if (c >= 'A' && c <= 'Z')
      value = static_cast<unsigned>(c - 'A');
    else if (c >= 'a' && c <= 'z')
      value = static_cast<unsigned>(c - 'a') + 26;
    else if (c >= '0' && c <= '9')
      value = static_cast<unsigned>(c - '0') + 52;
    else if (c == plus)
      value = 62;
    else if (c == slash)
      value = 63;
    else
      return std::nullopt;
    bits = (bits << 6) | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return bytes;
}

}  // namespace text
