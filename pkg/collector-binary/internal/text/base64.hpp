#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Which of the two alphabets of RFC 4648 a text is written in: the standard one ("+/") or the
// URL-safe one ("-_").
enum class Base64Alphabet { kStandard, kUrl };

// The bytes a base64 text stands for, its "=" padding optional; nothing when it holds a
// character outside the alphabet, a misplaced "=", or a length no encoding has.
std::optional<std::string> Base64Decode(std::string_view encoded, Base64Alphabet alphabet);

}  // namespace text
