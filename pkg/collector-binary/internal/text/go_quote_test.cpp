#include "text/go_quote.hpp"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace text
