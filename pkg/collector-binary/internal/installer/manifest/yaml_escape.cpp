#include "installer/manifest/yaml_escape.hpp"

#include <cstdint>
#include <cstdio>

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace installer {
namespace {

// YAML reads U+0085, U+2028 and U+2029 as line breaks and refuses the rest of these inside a
// document, so they can only travel as escapes.
bool needsEscape(char32_t cp) {
  return text::IsControl(cp) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
         cp == 0xFFFF;
}

}  // namespace

// Alike in shape to the token request's JSON string writer on purpose: the two languages escape
// different characters, and this one refuses text that is not UTF-8 where that one replaces it.
std::optional<std::string> EscapeYamlDoubleQuoted(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  while (!value.empty()) {
    text::DecodedRune decoded = text::DecodeRune(value);
    if (!decoded.valid) return std::nullopt;
    const char32_t cp = decoded.rune;
    if (cp == '\\' || cp == '"') {
      escaped += '\\';
      escaped += static_cast<char>(cp);
    } else if (cp == '\t') {
      escaped += "\\t";
    } else if (cp == '\n') {
      escaped += "\\n";
    } else if (cp == '\r') {
      escaped += "\\r";
    } else if (needsEscape(cp)) {
      // The hexadecimal forms, which every YAML parser reads alike.
      char code[8];
      std::snprintf(code, sizeof code, cp < 0x80 ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(cp));
      escaped += code;
    } else {
      escaped += value.substr(0, decoded.size);
    }
    value.remove_prefix(decoded.size);
  }
  return escaped;
}

}  // namespace installer
