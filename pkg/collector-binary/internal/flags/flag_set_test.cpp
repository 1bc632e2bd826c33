#include "flags/flag_set.hpp"

#include <gmock/gmock.h>

namespace flags {
namespace {

using ::testing::ElementsAreArray;

FlagSet AgentLikeSet() {
  FlagSet set("prog");
  set.String("gateway", "Gateway IP address");
  set.String("ou", "Organizational Unit (UUID)");
  set.Bool("version", "Show version");
  return set;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "]";
  return text;
}

struct Accepted {
  std::vector<std::string> args;
  std::string gateway, ou;
  bool version = false;
  std::vector<std::string> rest = {};
};

TEST(FlagSetTest, AcceptedArguments) {
  const Accepted cases[] = {
      {{}, "", "", false},
      {{"-gateway", "gw", "--ou=u"}, "gw", "u", false},
      {{"--gateway", "gw", "-ou", "u"}, "gw", "u", false},
      {{"--gateway=a=b"}, "a=b", "", false},
      {{"-gateway="}, "", "", false},
      {{"-gateway", ""}, "", "", false},
      // The next argument is a text option's value whatever it looks like.
      {{"-gateway", "-ou", "u"}, "-ou", "", false, {"u"}},
      {{"-gateway", "--", "x"}, "--", "", false, {"x"}},
      {{"-gateway", "-bogus"}, "-bogus", "", false},
      {{"-gateway", "a", "--gateway", "b"}, "b", "", false},
      // The first non-option, or a lone "-", ends the options; a lone "--" is dropped.
      {{"pos", "-gateway", "a"}, "", "", false, {"pos", "-gateway", "a"}},
      {{"-", "-gateway", "a"}, "", "", false, {"-", "-gateway", "a"}},
      {{"--", "-gateway", "a"}, "", "", false, {"-gateway", "a"}},
      {{"-ou", "u", "x", "-bogus", "-h"}, "", "u", false, {"x", "-bogus", "-h"}},
      // A switch takes a value only after "=".
      {{"-version"}, "", "", true},
      {{"--version", "false"}, "", "", true, {"false"}},
      {{"-version=1", "--version=0"}, "", "", false},
      {{"-version=false", "-version"}, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    FlagSet set = AgentLikeSet();
    ParseOutcome outcome = set.Parse(c.args);
    EXPECT_EQ(outcome.status, ParseStatus::kOk);
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(set.GetString("gateway"), c.gateway);
    EXPECT_EQ(set.GetString("ou"), c.ou);
    EXPECT_EQ(set.GetBool("version"), c.version);
    EXPECT_THAT(set.Args(), ElementsAreArray(c.rest));
  }
}

TEST(FlagSetTest, TruthValuesOfASwitch) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    FlagSet set = AgentLikeSet();
    set.Parse({"-version=false", std::string("-version=") + yes});
    EXPECT_TRUE(set.GetBool("version")) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    FlagSet set = AgentLikeSet();
    set.Parse({"-version", std::string("--version=") + no});
    EXPECT_FALSE(set.GetBool("version")) << no;
  }
}

struct Rejected {
  std::vector<std::string> args;
  std::string line;
};

TEST(FlagSetTest, ErrorsGiveTheLineAndTheListing) {
  const Rejected cases[] = {
      {{"---gateway", "gw"}, "bad flag syntax: ---gateway"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=gw"}, "bad flag syntax: --=gw"},
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-gateway", "gw", "-Gateway", "x"},
       "flag provided but not defined: -Gateway\ndid you mean --gateway?"},
      {{"-bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"--version="}, "invalid boolean value \"\" for -version: parse error"},
      {{"-version=a\"b\n"}, "invalid boolean value \"a\\\"b\\n\" for -version: parse error"},
      {{"-ou", "u", "--gateway"}, "flag needs an argument: -gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    FlagSet set = AgentLikeSet();
    ParseOutcome outcome = set.Parse(c.args);
    EXPECT_EQ(outcome.status, ParseStatus::kError);
    EXPECT_EQ(outcome.message, c.line + "\n" + set.Listing());
  }
}

TEST(FlagSetTest, UnknownNameCloseToOneOptionGetsASuggestion) {
  struct Case {
    std::string typed, suggestion;  // "" when none is made
  };
  const Case cases[] = {
      {"gatway", "gateway"},    // one deletion
      {"gaetway", "gateway"},   // a swap counts two
      {"gateways", "gateway"},  // one insertion
      {"versoin", "version"},   // two edits, fewer than half of seven
      {"gtwy", ""},             // three edits
      {"u", ""},                // "ou": one edit is not fewer than half of two
      {"oux", ""},              // one edit from "ou", but not fewer than half its length
      {"cluster-nam", "cluster-name"},
      {"cluster", ""},  // nearest of "cluster-a" and "cluster-b" alike
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    FlagSet set = AgentLikeSet();
    set.String("cluster-name", "");
    set.String("cluster-a", "");
    set.String("cluster-b", "");
    ParseOutcome outcome = set.Parse({"-" + c.typed});
    std::string line = "flag provided but not defined: -" + c.typed;
    if (!c.suggestion.empty()) line += "\ndid you mean --" + c.suggestion + "?";
    EXPECT_EQ(outcome.message, line + "\n" + set.Listing());
  }
}

TEST(FlagSetTest, HelpGivesTheListing) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-help=x"}, {"--h=1", "-bogus"}, {"-gateway", "gw", "-h"}}) {
    SCOPED_TRACE(Joined(args));
    FlagSet set = AgentLikeSet();
    ParseOutcome outcome = set.Parse(args);
    EXPECT_EQ(outcome.status, ParseStatus::kHelp);
    EXPECT_EQ(outcome.message, set.Listing());
  }
}

TEST(FlagSetTest, NamesTheTextOptionsInByteOrder) {
  FlagSet set = AgentLikeSet();
  set.String("Zone", "upper case sorts first");
  EXPECT_THAT(set.TextOptions(), ElementsAreArray({"Zone", "gateway", "ou"}));
}

TEST(FlagSetTest, TellsAnArgumentThatNamesAnOption) {
  struct Case {
    const char* arg;
    bool option;
  };
  const Case cases[] = {
      {"-ou", true},     {"--ou", true},      {"--ou=", true},
      {"-ou=x=y", true}, {"--version", true}, {"-version=false", true},
      {"-h", true},      {"--help=1", true},  {"ou", false},
      {"-", false},      {"--", false},       {"---ou", false},
      {"-=ou", false},   {"--bogus", false},  {"--OU", false},
      {"- ou", false},   {"-o", false},       {"", false},
  };
  FlagSet set = AgentLikeSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(set.NamesAnOption(c.arg), c.option);
  }
}

TEST(FlagSetTest, ListingInByteOrderOfNames) {
  FlagSet set("./bin/tool");
  set.String("token", "Gateway token");
  set.Bool("version", "Show version");
  set.String("api-key-secret", "API key client secret");
  set.String("api-key-id", "API key client ID");
  set.String("Zone", "upper case sorts first");
  EXPECT_EQ(set.Listing(),
            "Usage of ./bin/tool:\n"
            "  -Zone string\n    \tupper case sorts first\n"
            "  -api-key-id string\n    \tAPI key client ID\n"
            "  -api-key-secret string\n    \tAPI key client secret\n"
            "  -token string\n    \tGateway token\n"
            "  -version\n    \tShow version\n");
}

TEST(FlagSetTest, ListingLayoutRules) {
  FlagSet set("p");
  set.Bool("v", "one-letter switch");
  set.String("o", "one-letter text option");
  set.String("dir", "search `directory`\nfor files");
  EXPECT_EQ(set.Listing(),
            "Usage of p:\n"
            "  -dir directory\n    \tsearch directory\n    \tfor files\n"
            "  -o string\n    \tone-letter text option\n"
            "  -v\tone-letter switch\n");
}

}  // namespace
}  // namespace flags
