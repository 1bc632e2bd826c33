#include "text/strings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t prod\r\n", "prod"},
      // A context name as a terminal or a copied web page may frame it.
      {"\u00a0prod\u3000", "prod"},
      {"\u3000\u00a0 prod \u00a0\u3000", "prod"},
      {"\u00a02\u00a0", "2"},
      // Every other white space character, alone and all together.
      {"\u0085\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
       "\u2028\u2029\u202f\u205f",
       ""},
      {"\u1680x\u205f", "x"},
      {"\u2000x\u200a", "x"},
      {"\u2028x\u2029", "x"},
      {"\u0085x\u202f", "x"},
      // Space inside stays.
      {" a \u00a0 b ", "a \u00a0 b"},
      // Near misses are not white space: zero width space, byte order mark, NUL, U+0084, U+00A1,
      // U+1FFF, U+200B, U+3001.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\u0084x\u00a1", "\u0084x\u00a1"},
      {"\u1fffx\u3001", "\u1fffx\u3001"},
      // Bytes that are not UTF-8 are not white space, not even the pieces of one: a lone 0xA0,
      // a cut-off U+3000, and U+00A0 written in an overlong form.
      {"\xa0x\xa0", "\xa0x\xa0"},
      {"\xe3\x80 x \xe3\x80", "\xe3\x80 x \xe3\x80"},
      {" \xc0\xa0 ", "\xc0\xa0"},
      {"\xff", "\xff"},
      // A bad byte stops the trim; space beyond it stays.
      {"\u00a0\xff\u00a0x\u00a0\xff\u00a0", "\xff\u00a0x\u00a0\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace text
