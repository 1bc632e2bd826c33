#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The text to put between the double quotes of a YAML scalar so that any YAML 1.1 or 1.2 parser
// reads back exactly value; nothing when value is not valid UTF-8.
std::optional<std::string> EscapeYamlDoubleQuoted(std::string_view value);

}  // namespace installer
