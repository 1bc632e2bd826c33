/*
 * Passes a value through when the shell would read each byte literally, and otherwise wraps it in
 * single quotes, inside which only the quote itself needs care.
 */
#include "text/shell_word.hpp"

namespace text {
namespace {

bool IsPlainByte(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '_':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ShellWord(std::string_view value) {
  bool plain = !value.empty();
  for (char c : value) plain = plain && IsPlainByte(c);
  if (plain) return std::string(value);
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace text
