#include "installer/common/redactor.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(RedactorTest, ReplacesEachFormOfEachSecret) {
  const Redactor redactor({"tok/en+\"1\"", "s3cr et", "abc", ""});
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"raw: tok/en+\"1\"", "raw: [REDACTED]"},
      {R"({"token":"tok/en+\"1\""})", R"({"token":"[REDACTED]"})"},
      {R"({"token":"tok\/en+\"1\""})", R"({"token":"[REDACTED]"})"},
      {"?t=tok%2Fen%2B%221%22&x", "?t=[REDACTED]&x"},
      {"?t=tok%2fen%2b%221%22", "?t=[REDACTED]"},
      {"secret=s3cr+et", "secret=[REDACTED]"},
      {"s3cr%20et", "[REDACTED]"},
      // base64 of the secret alone, and inside "Basic " + base64("id:s3cr et") at each alignment
      // (the last character also depends on what follows, and is left)
      {"czNjciBldA==", "[REDACTED]A=="},
      {"Basic aWQ6czNjciBldA==", "Basic aWQ6[REDACTED]A=="},
      {"Basic aTpzM2NyIGV0", "Basic aTp[REDACTED]"},
      {"Basic eHMzY3IgZXQ=", "Basic eH[REDACTED]Q="},
      // too short to be told from other text: left alone
      {"abc", "abc"},
      {"nothing secret", "nothing secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactor.Apply(c.text), c.shown) << c.text;
}

TEST(RedactorTest, OutputRedactsBothStreams) {
  struct Recorder : Output {
    void Out(std::string_view text) override { out += text; }
    void Err(std::string_view text) override { err += text; }
    Result<void> AllWritten() const override { return {}; }
    std::string out, err;
  } inner;
  Redactor redactor({"hunter22"});
  RedactingOutput out(inner, redactor);
  out.Out("a hunter22 b\n");
  out.Err("hunter22\n");
  redactor = Redactor({"later"});  // made again: the output follows
  out.Out("said later\n");
  EXPECT_EQ(inner.out, "a [REDACTED] b\nsaid [REDACTED]\n");
  EXPECT_EQ(inner.err, "[REDACTED]\n");
}

}  // namespace
}  // namespace installer
