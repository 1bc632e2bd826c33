#include "installer/common/redactor_view.hpp"

#include <algorithm>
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

// How many bytes of text, from at, stand for one decoded character or byte.
size_t EscapeSize(std::string_view text, size_t at) {
  if (text[at] == '%' && HexDigits(text, at + 1, 2)) return 3;
  if (text[at] == '\\')
    if (auto escape = BackslashEscape(text, at)) return escape->size;
  return 1;
}

}  // namespace

DecodedView::DecodedView(std::string_view text) : text_(text) {
  identity_ = text.find_first_of("%\\\r\n") == std::string_view::npos;
  if (identity_) return;
  decoded_.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t size = EscapeSize(text, at);
    const auto decodedAt = static_cast<std::uint32_t>(decoded_.size());
    if (size > 1) {
      pieces_.push_back({decodedAt, static_cast<std::uint32_t>(at), true});
      if (text[at] == '%')
        decoded_ += static_cast<char>(*HexDigits(text, at + 1, 2));
      else
        decoded_ += BackslashEscape(text, at)->bytes;
      // A line break is dropped, whether written or escaped.
      while (decoded_.size() > decodedAt && (decoded_.back() == '\n' || decoded_.back() == '\r'))
        decoded_.pop_back();
    } else if (text[at] != '\n' && text[at] != '\r') {
      const bool runsOn = !pieces_.empty() && !pieces_.back().escape &&
                          pieces_.back().original + (decodedAt - pieces_.back().decoded) == at;
      if (!runsOn) pieces_.push_back({decodedAt, static_cast<std::uint32_t>(at), false});
      decoded_ += text[at];
    }
    at += size;
  }
}

size_t DecodedView::Begin(size_t i) const {
  if (identity_) return i;
  auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), i,
                                [](size_t at, const Piece& p) { return at < p.decoded; });
  --piece;  // the first decoded byte always starts a piece
  return piece->escape ? piece->original : piece->original + (i - piece->decoded);
}

size_t DecodedView::End(size_t i) const {
  const size_t begin = Begin(i);
  return begin + (identity_ ? 1 : EscapeSize(text_, begin));
}

}  // namespace installer
