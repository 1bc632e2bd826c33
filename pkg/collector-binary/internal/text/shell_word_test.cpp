#include "text/shell_word.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ShellWordTest, QuotesOnlyWhereTheShellWouldChangeTheWord) {
  struct Case {
    std::string value, word;
  };
  const Case cases[] = {
      {"staging", "staging"},
      {"/home/a/.kube/config", "/home/a/.kube/config"},
      {"user@arn:aws:eks:eu-west-1:1/x,y=z%+_-.", "user@arn:aws:eks:eu-west-1:1/x,y=z%+_-."},
      {"", "''"},
      {"/home/a b/kc", "'/home/a b/kc'"},
      {"it's", "'it'\\''s'"},
      {"$(reboot)", "'$(reboot)'"},
      // A lone $ expands too: a context "prod$1" would run as "prod".
      {"prod$1", "'prod$1'"},
      {"/home/a/$HOME/kc", "'/home/a/$HOME/kc'"},
      {"a;b|c&d`e\"f\\g*h?i~j!k#l", "'a;b|c&d`e\"f\\g*h?i~j!k#l'"},
      {"-v=0", "-v=0"},
      {"tab\there\nline", "'tab\there\nline'"},
      {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellWord(c.value), c.word) << c.value;
}

}  // namespace
}  // namespace text
