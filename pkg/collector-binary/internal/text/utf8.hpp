#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// One character read from UTF-8 text.
struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes consumed, at least 1 on non-empty input
  bool valid;   // false when the bytes were not UTF-8 and rune is U+FFFD in their place
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at the front of text. A byte that does not start a valid, complete and
// shortest-form sequence yields U+FFFD with size 1, so each bad byte is replaced on its own.
DecodedRune DecodeRune(std::string_view text);

// Whether the whole text is valid UTF-8 (see DecodeRune).
bool IsValidUtf8(std::string_view text);

// Appends a character as UTF-8.
void AppendUtf8(std::string& out, char32_t rune);

}  // namespace text
