#include "flags/go_quote.hpp"

#include <cstdint>

namespace flags {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at the start of text the way Go does: overlong forms, surrogates
// and values above U+10FFFF are invalid, and an invalid sequence consumes a single byte.
char32_t DecodeRune(std::string_view text, size_t& width) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  width = 1;
  unsigned lead = byte(0);
  if (lead < 0x80) return lead;
  if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
    width = 2;
    return (lead & 0x1F) << 6 | (byte(1) & 0x3F);
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    unsigned high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (continuation(1, low, high) && continuation(2)) {
      width = 3;
      return (lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    }
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (continuation(1, low, high) && continuation(2) && continuation(3)) {
      width = 4;
      return (lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
    }
  }
  return kInvalid;
}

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

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[value >> shift & 0xF];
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
  size_t width = 1;
  for (size_t i = 0; i < text.size(); i += width) {
    char32_t r = DecodeRune(text.substr(i), width);
    if (r == kInvalid) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
    } else {
      AppendEscaped(out, r);
    }
  }
  return out + "\"";
}

}  // namespace flags
