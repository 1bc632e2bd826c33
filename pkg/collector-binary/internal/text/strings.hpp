#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace text {

// Whether a character is Unicode white space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000.
inline bool IsSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Whether a character is a control character: C0, DEL or C1.
inline bool IsControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

// A size in bytes as an operator reads a limit: "1 MiB", "4 KiB", "1000 bytes".
inline std::string SizeText(size_t bytes) {
  if (bytes > 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The text without the Unicode white space (see IsSpace) at both ends. Bytes that are not UTF-8
// are not white space and stay, as does everything between them and the ends.
inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    DecodedRune first = DecodeRune(text);
    if (!first.valid || !IsSpace(first.rune)) break;
    text.remove_prefix(first.size);
  }
  while (!text.empty()) {
    // The last character is the one complete sequence that ends the text, if any.
    bool trimmed = false;
    for (size_t size = 1; size <= 4 && size <= text.size(); ++size) {
      DecodedRune last = DecodeRune(text.substr(text.size() - size));
      if (!last.valid || last.size != size) continue;
      if (IsSpace(last.rune)) {
        text.remove_suffix(size);
        trimmed = true;
      }
      break;
    }
    if (!trimmed) break;
  }
  return text;
}

// Replaces every occurrence of from, left to right; text put in is not searched again.
inline void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Appends prefix and then value in lower-case hexadecimal, padded to digits places.
inline void AppendHex(std::string& out, std::string_view prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[value >> shift & 0xF];
}

}  // namespace text
