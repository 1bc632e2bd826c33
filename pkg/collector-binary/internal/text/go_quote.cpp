#include "text/go_quote.hpp"

#include <cstdint>

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

// Go's unicode.IsPrint without its full tables: a rune counts as printable unless it is in
// this small set of controls, format characters, non-ASCII spaces, private-use areas,
// non-characters and unassigned planes. Rare format characters and unassigned code points
// outside the set are treated as printable, where Go would escape them.
bool IsPrint(char32_t r) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kNotPrintable[] = {
      {0x0000, 0x001F}, {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C}, {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},
      {0x180E, 0x180E}, {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000}, {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF0, 0xFFFB}, {0x40000, 0xDFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+FFFE and U+FFFF of every plane
  for (const Range& range : kNotPrintable) {
    if (r >= range.first && r <= range.last) return false;
  }
  return true;
}

void AppendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (IsPrint(r)) {
    AppendUtf8(out, r);
  } else if (r < ' ' || r == 0x7F) {
    AppendHex(out, "\\x", r, 2);
  } else if (r < 0x10000) {
    AppendHex(out, "\\u", r, 4);
  } else {
    AppendHex(out, "\\U", r, 8);
  }
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    DecodedRune decoded = DecodeRune(text);
    if (decoded.valid) {
      AppendEscaped(out, decoded.rune);
    } else {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(decoded.size);
  }
  return out + "\"";
}

}  // namespace text
