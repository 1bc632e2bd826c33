#include "installer/common/redactor_view.hpp"

#include <optional>

#include "text/utf8.hpp"

namespace installer {
namespace {

std::optional<unsigned> HexDigits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

// The character a backslash escape at text[at] stands for, as UTF-8, and its length; nothing
// when the backslash starts no escape.
struct Escape {
  std::string bytes;
  size_t size;
};

std::optional<Escape> BackslashEscape(std::string_view text, size_t at) {
  if (at + 1 >= text.size()) return std::nullopt;
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
    case '\'':
      return Escape{std::string(1, text[at + 1]), 2};
    case 'b':
      return Escape{"\b", 2};
    case 'f':
      return Escape{"\f", 2};
    case 'n':
      return Escape{"\n", 2};
    case 'r':
      return Escape{"\r", 2};
    case 't':
      return Escape{"\t", 2};
    case 'x':
      if (auto byte = HexDigits(text, at + 2, 2))
        return Escape{std::string(1, static_cast<char>(*byte)), 4};
      return std::nullopt;
    case 'u':
      break;
    default:
      return std::nullopt;
  }
  auto unit = HexDigits(text, at + 2, 4);
  if (!unit) return std::nullopt;
  char32_t rune = *unit;
  size_t size = 6;
  if (rune >= 0xD800 && rune <= 0xDBFF && at + 7 < text.size() && text[at + 6] == '\\' &&
      text[at + 7] == 'u') {
    if (auto low = HexDigits(text, at + 8, 4); low && *low >= 0xDC00 && *low <= 0xDFFF) {
      rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
      size = 12;
    }
  }
  if (rune >= 0xD800 && rune <= 0xDFFF) return std::nullopt;  // a lone half stands for nothing
  std::string bytes;
  text::AppendUtf8(bytes, rune);
  return Escape{std::move(bytes), size};
}

}  // namespace

DecodedView::DecodedView(std::string_view text) {
  decoded.reserve(text.size());
  from.reserve(text.size());
  to.reserve(text.size());
  const auto put = [&](std::string_view bytes, size_t begin, size_t end) {
    for (char c : bytes) {
      if (c == '\n' || c == '\r') continue;
      decoded += c;
      from.push_back(begin);
      to.push_back(end);
    }
  };
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '%') {
      if (auto byte = HexDigits(text, at + 1, 2)) {
        put(std::string(1, static_cast<char>(*byte)), at, at + 3);
        at += 3;
        continue;
      }
    } else if (text[at] == '\\') {
      if (auto escape = BackslashEscape(text, at)) {
        put(escape->bytes, at, at + escape->size);
        at += escape->size;
        continue;
      }
    }
    put(text.substr(at, 1), at, at + 1);
    ++at;
  }
}

}  // namespace installer
