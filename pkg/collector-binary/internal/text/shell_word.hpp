#pragma once

#include <string>
#include <string_view>

namespace text {

// A value as one word of a command the operator copies into a POSIX shell: as it is when every
// byte is one of A-Za-z0-9@%+=:,./_-, otherwise in single quotes, each ' inside written '\''.
// An empty value is ''.
std::string ShellWord(std::string_view value);

}  // namespace text
