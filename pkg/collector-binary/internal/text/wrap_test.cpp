#include "text/wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

TEST(WrapTest, BreaksAtSpacesWithTheIndentAndKeepsWordsAndCommandsWhole) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> keepWhole;
    std::string wrapped;
  };
  const std::vector<Case> cases = {
      {"", 20, {}, "\n"},
      {"fits on one line", 20, {}, "fits on one line\n"},
      {"exactly twenty chars", 20, {}, "exactly twenty chars\n"},
      {"one two three four five six", 10, {}, "one two\n  three\n  four\n  five six\n"},
      // A word wider than the line stands alone, unbroken.
      {"see zdr-k8s-agent-7f9c4d5b6-abcde now",
       10,
       {},
       "see\n  zdr-k8s-agent-7f9c4d5b6-abcde\n  now\n"},
      // Runs of spaces at a break are dropped.
      {"aaaa    bbbb", 6, {}, "aaaa\n  bbbb\n"},
      // The command to paste stays on one line, whatever its width.
      {"check it with zandrel-k8s-agent --status --context prod, or not",
       20,
       {"zandrel-k8s-agent --status --context prod"},
       "check it with\n  zandrel-k8s-agent --status --context prod,\n  or not\n"},
      // Columns, not bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9",
       6,
       {},
       "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Wrap(c.text, c.width, "  ", c.keepWhole), c.wrapped);
  }
}

TEST(WrapTest, AfterAHeadFurtherLinesStartWhereTheTextBegan) {
  EXPECT_EQ(WrapAfter("  --name  ", "one two three", 16),
            "  --name  one\n          two\n          three\n");
  EXPECT_EQ(WrapAfter("  --name  ", "one two", 80), "  --name  one two\n");
}

TEST(WrapTest, ColumnsCountCharacters) {
  EXPECT_EQ(Columns(""), 0u);
  EXPECT_EQ(Columns("abc"), 3u);
  EXPECT_EQ(Columns("\xc3\xa9t\xc3\xa9"), 3u);
}

}  // namespace
}  // namespace text
