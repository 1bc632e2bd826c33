/*
 * Runs one text through ColouredOutput with each pairing of the two colour flags and compares what
 * reaches either stream.
 */
#include "os/output.hpp"

#include <gtest/gtest.h>

#include "testsupport/fakes.hpp"

namespace os {
namespace {

TEST(ColouredOutputTest, ColoursOnlyTheLineStartPrefixesOfTheStreamsToldTo) {
  // The [WARN] after "b" is in mid-line and [INFO] has no colour, so both must come through
  // unchanged.
  const std::string text = "[ERROR] a\nWarning: b [WARN] c\n[WARN] d\n[INFO] e\n";
  const std::string coloured =
      "\x1b[31m[ERROR]\x1b[0m a\n\x1b[33mWarning:\x1b[0m b [WARN] c\n\x1b[33m[WARN]\x1b[0m d\n"
      "[INFO] e\n";
  for (bool colourOut : {false, true})
    for (bool colourErr : {false, true}) {
      testsupport::RecordingOutput inner;
      ColouredOutput out(inner, colourOut, colourErr);
      out.Out(text);
      out.Err(text);
      EXPECT_EQ(inner.out, colourOut ? coloured : text);
      EXPECT_EQ(inner.err, colourErr ? coloured : text);
    }
}

}  // namespace
}  // namespace os
