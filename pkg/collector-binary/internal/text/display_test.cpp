#include "text/display.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ShowSafelyTest, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, \"quotes\" and \\ stay", "plain text, \"quotes\" and \\ stay"},
      {"a\nb\r\nc\td", R"(a\nb\r\nc\td)"},
      {"\x1b]0;owned\x07\x1b[2J", R"(\x1b]0;owned\x07\x1b[2J)"},
      {std::string("\0\x7f", 2), R"(\x00\x7f)"},
      {"\u0085\u009b31m", R"(\u0085\u009b31m)"},
      // Bidirectional controls would show the text reordered; their neighbours stay.
      {"abc\u202egpj.exe", R"(abc\u202egpj.exe)"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069 \u206a",
       "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069 \u206a"},
      // Line ends beyond the C0 ones: a terminal or a JSON reader would break the line there.
      {"a\u2028b\u2029c\u0085d", R"(a\u2028b\u2029c\u0085d)"},
      {"h\u00e9llo \u65e5\u672c \U0001F600", "h\u00e9llo \u65e5\u672c \U0001F600"},
      {"\xff\xc3(\xed\xa0\x80", R"(\xff\xc3(\xed\xa0\x80)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowSafely(c.text, 512), c.shown) << c.shown;
}

TEST(ShowSafelyTest, CutsLongTextBetweenCharacters) {
  EXPECT_EQ(ShowSafely(std::string(512, 'a'), 512), std::string(512, 'a'));
  EXPECT_EQ(ShowSafely(std::string(1 << 20, 'a'), 512),
            std::string(512, 'a') + " ... (1048064 more bytes)");
  // A two-byte character that would straddle the limit goes whole into the rest.
  EXPECT_EQ(ShowSafely(std::string(511, 'a') + "\u00e9z", 512),
            std::string(511, 'a') + " ... (3 more bytes)");
  // The limit counts the bytes received, not the longer escapes shown for them.
  EXPECT_EQ(ShowSafely("\n\n\nabc", 4), R"(\n\n\na ... (2 more bytes))");
}

}  // namespace
}  // namespace text
