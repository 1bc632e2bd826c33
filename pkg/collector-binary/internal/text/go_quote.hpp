#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Quotes a text as Go's strconv.Quote (and so the %q verb) does: double quotes around it,
// backslash escapes for quotes, backslashes and unprintable characters, "\xNN" for each byte
// that is not part of valid UTF-8.
std::string GoQuote(std::string_view text);

// The text a Go double-quoted string literal stands for, as strconv.Unquote reads it (the form
// GoQuote writes, and kubectl's templates with printf "%q"): nothing when quoted is not one
// whole literal, such as one with a raw newline, an unknown escape or a \u escape that names no
// character. A \x or octal escape gives the byte itself, as in Go.
std::optional<std::string> GoUnquote(std::string_view quoted);

}  // namespace text
