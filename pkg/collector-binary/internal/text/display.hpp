#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Text from outside (a server's reply, a log line) made safe to print on a terminal: every
// control character (C0, DEL, C1) and every byte that is not UTF-8 is escaped ("\n", "\r", "\t",
// otherwise "\xNN" for single bytes and "\u00NN" for C1), and text longer than maxBytes is cut
// after at most maxBytes bytes, never inside a character, with " ... (N more bytes)".
std::string ShowSafely(std::string_view text, std::size_t maxBytes);

}  // namespace text
