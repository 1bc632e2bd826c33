#include "installer/common/redactor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "installer/common/redactor_lines.hpp"
#include "testsupport/encodings.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

using testsupport::Base64;

std::string EveryByte(std::string_view secret, std::string_view prefix, bool upper) {
  std::string escaped;
  for (char c : secret) {
    std::string hex;
    text::AppendHex(hex, "", static_cast<unsigned char>(c), prefix == "%" ? 2 : 4);
    if (upper)
      for (char& h : hex) h = static_cast<char>(std::toupper(static_cast<unsigned char>(h)));
    escaped += std::string(prefix) + hex;
  }
  return escaped;
}

std::string Hex(std::string_view secret, bool upper) {
  std::string hex;
  for (char c : secret) text::AppendHex(hex, "", static_cast<unsigned char>(c), 2);
  if (upper)
    for (char& h : hex) h = static_cast<char>(std::toupper(static_cast<unsigned char>(h)));
  return hex;
}

// Whether the secret can still be read back from the shown text in the given form: what is left
// of it is never more than the few characters an encoding shares with its neighbours.
bool Leaks(const std::string& shown, const std::string& piece) {
  return piece.size() >= 4 && shown.find(piece) != std::string::npos;
}

// Every form a peer may echo a secret in, in text around it.
TEST(RedactorTest, NoFormOfASecretCanBeReadBack) {
  const std::string secrets[] = {"eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.sig-_~", "S3cr/t@pw-long",
                                 "s3cr et+\"<q>\\"};
  const Redactor redactor({secrets[0], secrets[1], secrets[2]});
  for (const std::string& secret : secrets) {
    const std::string basic = "user:" + secret;
    std::string json;
    for (char c : secret)
      json += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '/' ? "\\/" : std::string(1, c);
    std::string mixed;  // every other byte escaped, lower and upper case in turn
    for (size_t i = 0; i < secret.size(); ++i)
      mixed += i % 2 ? EveryByte(secret.substr(i, 1), "%", i % 4 == 1) : secret.substr(i, 1);
    const std::string split = secret.substr(0, 5) + "\n" + secret.substr(5);
    const std::string wrapped = [&] {
      std::string b64 = Base64(std::string(40, 'x') + basic, false), out;
      for (size_t i = 0; i < b64.size(); i += 16) out += b64.substr(i, 16) + "\r\n";
      return out;
    }();
    const std::string forms[] = {
        secret,
        split,
        EveryByte(secret, "%", true),
        EveryByte(secret, "%", false),
        mixed,
        json,
        EveryByte(secret, "\\u", false),
        EveryByte(secret, "\\u", true),
        Base64(secret, false),
        Base64(secret, true),
        Base64("x" + basic, false),
        Base64("xy" + basic, true),
        Base64(basic, false).substr(0, Base64(basic, false).find('=')),
        wrapped,
        Hex(secret, false),
        Hex(secret, true),
        Hex(basic, true),
    };
    for (const std::string& form : forms) {
      const std::string text = "before " + form + " after";
      const std::string shown = redactor.Apply(text);
      SCOPED_TRACE(text);
      EXPECT_NE(shown.find("[REDACTED]"), std::string::npos) << shown;
      EXPECT_TRUE(shown.starts_with("before ")) << shown;
      EXPECT_TRUE(shown.ends_with(" after")) << shown;
      // Nothing of the secret is left that a reader could decode: at most a character or two
      // at the ends, which an encoding shares with what stands beside it.
      std::string withoutMarks = shown;
      text::ReplaceAll(withoutMarks, "[REDACTED]", "\x01");
      for (size_t size = 6; size <= secret.size(); ++size)
        for (size_t at = 0; at + size <= secret.size(); ++at)
          EXPECT_FALSE(Leaks(withoutMarks, secret.substr(at, size))) << shown;
      EXPECT_EQ(std::ranges::count(shown, '\n'), std::ranges::count(text, '\n')) << shown;
    }
  }
}

TEST(RedactorTest, LeavesOtherTextAsItIs) {
  const Redactor redactor({"tok/en+\"1\"", "abc", ""});
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {R"({"token":"tok\/en+\"1\"","ready":true})", R"({"token":"[REDACTED]","ready":true})"},
      {"a line\nsplit tok/e\nn+\"1\" here\n", "a line\nsplit [REDACTED]\n[REDACTED] here\n"},
      // too short to be told from other text: left alone
      {"abc", "abc"},
      {"nothing secret, 100% plain \\q", "nothing secret, 100% plain \\q"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactor.Apply(c.text), c.shown) << c.text;
  EXPECT_EQ(Redactor().Apply("tok/en+\"1\""), "tok/en+\"1\"");
}

// A secret whose base64 holds both "+" and "/" where it starts at each place in the encoding, as
// the URL alphabet writes them ("-" and "_"); and one of exactly the shortest length. What stays
// at an end is a character whose bits are partly those of the bytes beside the secret.
TEST(RedactorTest, ReadsTheUrlAlphabetAndASecretOfTheShortestLength) {
  const std::string secret = "k?>~s3cr?t>>";
  const Redactor redactor({secret, "pw4!"});
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"Bearer " + Base64(secret, true, false) + " end", "Bearer [REDACTED] end"},
      {"Basic " + Base64("us:" + secret, true) + " end", "Basic dXM6[REDACTED] end"},
      {"Basic " + Base64("u:" + secret, true) + " end", "Basic dTp[REDACTED]4= end"},
      {"Basic " + Base64("u" + secret, true) + " end", "Basic dW[REDACTED]g== end"},
      {"proxy said pw4! and " + Base64("pw4!", true, false),
       "proxy said [REDACTED] and [REDACTED]Q"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactor.Apply(c.text), c.shown) << c.text;
}

TEST(RedactorTest, UnsettledIsWhereASecretMayBegin) {
  const Redactor redactor({"hunter22"});
  EXPECT_EQ(redactor.Unsettled("line one\nhunt"), 9u);
  EXPECT_EQ(redactor.Unsettled("line one\nhunter22"), 17u);
  EXPECT_EQ(redactor.Unsettled("line one\n%68%75"), 9u);
  EXPECT_EQ(redactor.Unsettled("line one"), 8u);
}

TEST(RedactedLinesTest, HoldsALineBackOnlyWhileItMayBeginASecret) {
  const Redactor redactor({"hunter22secret"});
  std::vector<std::string> shown;
  RedactedLines lines(redactor, [&](std::string_view line) { shown.emplace_back(line); });
  lines.Add("first");
  EXPECT_EQ(shown, std::vector<std::string>{"first"});
  lines.Add("then hunter");
  EXPECT_EQ(shown.size(), 1u);  // may go on with the rest of the secret
  lines.Add("22se");
  lines.Add("cret and more");
  lines.Add("last hun");
  lines.Flush();
  EXPECT_EQ(shown, (std::vector<std::string>{"first", "then [REDACTED]", "[REDACTED]",
                                             "[REDACTED] and more", "last hun"}));
}

}  // namespace
}  // namespace installer
