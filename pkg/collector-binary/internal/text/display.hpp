#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Text from outside (a server's reply, a log line) made safe to print on a terminal: every
// control character (C0, DEL, C1), every bidirectional embedding, override or isolate (U+202A to
// U+202E, U+2066 to U+2069), the line and paragraph separators (U+2028, U+2029) and every byte that
// is not UTF-8 is escaped ("\n", "\r", "\t", otherwise "\xNN" for single bytes and "\uNNNN" for the
// others), and text longer than maxBytes is cut after at most maxBytes bytes, never inside a
// character, with " ... (N more bytes)".
std::string ShowSafely(std::string_view text, std::size_t maxBytes);

}  // namespace text
