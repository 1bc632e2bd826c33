#pragma once

#include <string>
#include <string_view>

namespace text {

// Quotes a text as Go's strconv.Quote (and so the %q verb) does: double quotes around it,
// backslash escapes for quotes, backslashes and unprintable characters, "\xNN" for each byte
// that is not part of valid UTF-8.
std::string GoQuote(std::string_view text);

}  // namespace text
