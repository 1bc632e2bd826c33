#include "installer/manifest/yaml_escape.hpp"

#include <cstdint>
#include <cstdio>

namespace installer {
namespace {

// Decodes the UTF-8 sequence at the front of text; nothing for an overlong form, an encoded
// surrogate, a code point above U+10FFFF, a stray continuation byte or a cut-off sequence.
std::optional<char32_t> decodeOne(std::string_view text, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return std::nullopt;
    cp = cp << 6 | (next & 0x3F);
  }
  return cp;
}

// YAML reads U+0085, U+2028 and U+2029 as line breaks and refuses the rest of these inside a
// document, so they can only travel as escapes.
bool needsEscape(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

std::optional<std::string> EscapeYamlDoubleQuoted(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  while (!value.empty()) {
    std::size_t length = 0;
    auto cp = decodeOne(value, length);
    if (!cp) return std::nullopt;
    if (*cp == '\\' || *cp == '"') {
      escaped += '\\';
      escaped += static_cast<char>(*cp);
    } else if (*cp == '\t') {
      escaped += "\\t";
    } else if (*cp == '\n') {
      escaped += "\\n";
    } else if (*cp == '\r') {
      escaped += "\\r";
    } else if (needsEscape(*cp)) {
      // The hexadecimal forms, which every YAML parser reads alike.
      char code[8];
      std::snprintf(code, sizeof code, *cp < 0x80 ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(*cp));
      escaped += code;
    } else {
      escaped += value.substr(0, length);
    }
    value.remove_prefix(length);
  }
  return escaped;
}

}  // namespace installer
