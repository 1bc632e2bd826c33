/*
 * Writes and reads Go's double-quoted string literals. GoQuote decodes the text rune by rune and
 * leaves the choice of escape to AppendEscaped, while bytes that do not decode become \x escapes.
 * GoUnquote walks the text between the quotes byte by byte and gives up at the first thing a
 * literal may not hold. The two must stay in step: what GoQuote writes has to read back as the
 * same bytes.
 */
#include "text/go_quote.hpp"

#include <cstdint>
#include <optional>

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
  // Both ends of a range belong to it: U+2028 is escaped, U+2027 stays. U+FFFD is left out on
  // purpose, as the character itself is printable.
  static constexpr Range kNotPrintable[] = {
      {0x0000, 0x001F}, {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C}, {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},
      {0x180E, 0x180E}, {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000}, {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF0, 0xFFFB}, {0x40000, 0xDFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask drops the plane and the lowest bit, so 0x1FFFF gives 0xFFFE as well.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+FFFE and U+FFFF of every plane
  for (const Range& range : kNotPrintable) {
    if (r >= range.first && r <= range.last) return false;
  }
  return true;
}

void AppendEscaped(std::string& out, char32_t r) {
  // Comes before the IsPrint test, because the quote and the backslash are printable and would
  // otherwise go out bare.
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

// The value of count hex digits at text[at...], or nothing.
std::optional<uint32_t> Hex(std::string_view text, size_t at, size_t count) {
  // The callers ask for at most 8 digits, which just fit the 32 bits of value.
  if (at + count > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<std::string> GoUnquote(std::string_view quoted) {
  // The length comes first, since a lone quote is both the front and the back.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  // Most texts hold nothing to escape.
  if (body.find_first_of("\\\"\n") == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  // Each branch moves at by the length of what it read. A continue inside the switch goes on with
  // this loop; break leads to the numeric escapes below it.
  for (size_t at = 0; at < body.size();) {
    const char c = body[at];
    if (c == '"' || c == '\n') return std::nullopt;
    // Copying single bytes keeps longer characters whole, as no byte of a multi-byte UTF-8
    // character equals a quote, a backslash or a newline.
    if (c != '\\') {
      out += c;
      ++at;
      continue;
    }
    // A backslash at the end has escaped the closing quote, as in "a\", so the literal never
    // ended.
    if (at + 1 >= body.size()) return std::nullopt;
    const char kind = body[at + 1];
    at += 2;
    switch (kind) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      default:
        break;
    }
    if (kind == 'x') {
      std::optional<uint32_t> byte = Hex(body, at, 2);
      if (!byte) return std::nullopt;
      out += static_cast<char>(*byte);
      at += 2;
    } else if (kind >= '0' && kind <= '7') {
      // Three octal digits, at most \377.
      if (at + 2 > body.size()) return std::nullopt;
      // kind is already the first digit, so two remain: \101 gives 1, then 8, then 65, which is
      // "A". \400 would be 256 and fits no byte.
      uint32_t value = static_cast<uint32_t>(kind - '0');
      for (size_t i = at; i < at + 2; ++i) {
        if (body[i] < '0' || body[i] > '7') return std::nullopt;
        value = value * 8 + static_cast<uint32_t>(body[i] - '0');
      }
      if (value > 0xFF) return std::nullopt;
      out += static_cast<char>(value);
      at += 2;
    } else if (kind == 'u' || kind == 'U') {
      const size_t digits = kind == 'u' ? 4 : 8;
      std::optional<uint32_t> rune = Hex(body, at, digits);
      // Surrogates and values past U+10FFFF are no characters and have no valid UTF-8 form.
      if (!rune || *rune > 0x10FFFF || (*rune >= 0xD800 && *rune <= 0xDFFF)) return std::nullopt;
      AppendUtf8(out, static_cast<char32_t>(*rune));
      at += digits;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    DecodedRune decoded = DecodeRune(text);
    if (decoded.valid) {
      AppendEscaped(out, decoded.rune);
    } else {
      // Writes one byte only, so it relies on decoded.size being 1 for an invalid sequence.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(decoded.size);
  }
  return out + "\"";
}

}  // namespace text
