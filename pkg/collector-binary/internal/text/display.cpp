#include "text/display.hpp"

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

// The embeddings, overrides and isolates that reorder the text around them on screen, so that
// what is shown reads otherwise than what was sent, and the line and paragraph separators, which
// some terminals and every JavaScript reader of -o json take as line ends (U+0085, the other
// Unicode line end, is a C1 control).
bool IsLayoutControl(char32_t rune) {
  return (rune >= 0x202A && rune <= 0x202E) || (rune >= 0x2066 && rune <= 0x2069) ||
         rune == 0x2028 || rune == 0x2029;
}

}  // namespace

std::string ShowSafely(std::string_view text, std::size_t maxBytes) {
  std::string shown;
  size_t at = 0;
  while (at < text.size()) {
    DecodedRune decoded = DecodeRune(text.substr(at));
    if (at + decoded.size > maxBytes) break;
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (!decoded.valid) {
      AppendHex(shown, "\\x", byte, 2);
    } else if (decoded.rune == '\n') {
      shown += "\\n";
    } else if (decoded.rune == '\r') {
      shown += "\\r";
    } else if (decoded.rune == '\t') {
      shown += "\\t";
    } else if (IsControl(decoded.rune)) {
      // C0 and DEL fit one byte; C1 characters are two bytes in UTF-8.
      AppendHex(shown, decoded.rune < 0x80 ? "\\x" : "\\u", decoded.rune,
                decoded.rune < 0x80 ? 2 : 4);
    } else if (IsLayoutControl(decoded.rune)) {
      AppendHex(shown, "\\u", decoded.rune, 4);
    } else {
      shown.append(text.substr(at, decoded.size));
    }
    at += decoded.size;
  }
  if (at < text.size()) shown += " ... (" + std::to_string(text.size() - at) + " more bytes)";
  return shown;
}

}  // namespace text
