/*
 * Checks the line, tab and needle helpers on text small enough to trace by hand. One table runs
 * each needle list through both matchers, since a hit as plain text may fail as a whole word; the
 * other two tests follow a shrinking view and a cut around a match.
 */
#include "installer/kubernetes/cluster_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace installer {
namespace {

TEST(ClusterText, MatchersTellSubstringsFromWholeWords) {
  struct Case {
    std::string_view text, needles;
    bool asText, asWord;
  };
  const Case cases[] = {
      {"error 403 returned", "403", true, true},
      {"at 10:00:15.403Z", "403", true, false},
      {"code 14030", "403", true, false},
      {"x.403 y", "403", true, false},  // a dot before a number joins it
      {"Unauthorized.", "401|Unauthorized", true, true},
      {"image \"a\" not found", "|not found", true, true},
      {"nothing here", "", false, false},
      {"nothing here", "missing|absent", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainsText(c.text, c.needles), c.asText) << c.text << " / " << c.needles;
    EXPECT_EQ(ContainsWord(c.text, c.needles), c.asWord) << c.text << " / " << c.needles;
  }
  // 403 comes earlier in the line, ending at 5, but 401 comes first in the list and ends at 13.
  EXPECT_EQ(FindWord("a 403 and 401", "401|403"), 13u);  // the first needle that matches wins
}

TEST(ClusterText, LinesAndTabsSplitKeepingEmptyFields) {
  std::string_view rest = "one\ttwo\r\n\tlast\t\n\nend";
  EXPECT_EQ(TakeLogLine(rest), "one\ttwo");
  EXPECT_EQ(SplitTabs(TakeLine(rest)), (std::vector<std::string_view>{"", "last", ""}));
  EXPECT_EQ(TakeLine(rest), "");
  EXPECT_EQ(TakeLine(rest), "end");
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(SplitTabs("a\tb\tc\td", 2), (std::vector<std::string_view>{"a", "b\tc\td"}));
}

TEST(ClusterText, ShownCutsAroundTheMatch) {
  const std::string head(250, 'h');
  EXPECT_EQ(Shown("tab\there"), "tab\\there");
  // The line is 255 bytes, so the cut starts at 55: 195 of the 250 h's remain, plus the 5 bytes of
  // " boom".
  EXPECT_EQ(ShownAround(head + " boom", 255), "... " + std::string(195, 'h') + " boom");
  EXPECT_EQ(ShownAround("short boom", 10), "short boom");
}

}  // namespace
}  // namespace installer
