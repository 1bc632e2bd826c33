#include "text/go_quote.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace text {
namespace {

TEST(GoQuoteTest, MatchesGoStrconvQuote) {
  struct Case {
    std::string text, quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"yes please", R"("yes please")"},
      {"a\"b\\c'd%", R"("a\"b\\c'd%")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable non-ASCII text stays as it is, also a combining mark and U+FFFD itself.
      {"h\u00e9llo \u2713 \u65e5\u672c \U0001F600 e\u0301 \ufffd",
       "\"h\u00e9llo \u2713 \u65e5\u672c \U0001F600 e\u0301 \ufffd\""},
      // Each byte outside valid UTF-8 on its own: stray, truncated, overlong, surrogate, too big.
      {"\xff", R"("\xff")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Valid but unprintable runes.
      {"\u0085\u00a0\u00ad\u200b\u2028\u202e\u3000\ufeff",
       R"("\u0085\u00a0\u00ad\u200b\u2028\u202e\u3000\ufeff")"},
      {"\ue000\ufffe\uffff", R"("\ue000\ufffe\uffff")"},
      {"\U000E0001\U000F0000\U0010FFFF", R"("\U000e0001\U000f0000\U0010ffff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoQuote(c.text), c.quoted) << c.quoted;
    // Read back, every text is itself again, bytes outside UTF-8 included.
    EXPECT_EQ(GoUnquote(c.quoted), c.text) << c.quoted;
  }
}

TEST(GoQuoteTest, UnquoteReadsGoLiteralsAndRefusesTheRest) {
  struct Case {
    std::string quoted;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"("\101\x41\u0041\U00000041")", "AAAA"},
      {R"("\377\xFF")", "\xff\xff"},
      {R"("\u00E9")", "\u00e9"},
      {R"("tab\there")", "tab\there"},
      {"\"raw\ttab\"", "raw\ttab"},
      // Not one whole literal.
      {"", std::nullopt},
      {R"(")", std::nullopt},
      {R"(abc)", std::nullopt},
      {R"("abc)", std::nullopt},
      {R"("a"b")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {R"("a\")", std::nullopt},
      // Escapes Go refuses: unknown, short, out of range, a surrogate.
      {R"("\q")", std::nullopt},
      {R"("\'")", std::nullopt},
      {R"("\x4")", std::nullopt},
      {R"("\xg0")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\18")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\U00110000")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GoUnquote(c.quoted), c.text) << c.quoted;
}

}  // namespace
}  // namespace text
