#include "text/base64.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Base64DecodeTest, ReadsBothAlphabetsWithAndWithoutPadding) {
  const struct {
    std::string_view encoded;
    Base64Alphabet alphabet;
    std::optional<std::string> bytes;
  } kCases[] = {
      {"", Base64Alphabet::kStandard, ""},
      {"Zg==", Base64Alphabet::kStandard, "f"},
      {"Zg", Base64Alphabet::kStandard, "f"},
      {"Zm8=", Base64Alphabet::kStandard, "fo"},
      {"Zm9v", Base64Alphabet::kStandard, "foo"},
      {"-_8", Base64Alphabet::kUrl, "\xfb\xff"},
      {"+/8=", Base64Alphabet::kStandard, "\xfb\xff"},
      {"+/8", Base64Alphabet::kUrl, std::nullopt},
      {"-_8", Base64Alphabet::kStandard, std::nullopt},
      {"Zm9vY", Base64Alphabet::kStandard, std::nullopt},
      {"Zg===", Base64Alphabet::kStandard, std::nullopt},
      {"Z=g=", Base64Alphabet::kStandard, std::nullopt},
      {"Zm 9v", Base64Alphabet::kStandard, std::nullopt},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Base64Decode(c.encoded, c.alphabet), c.bytes) << c.encoded;
}

}  // namespace
}  // namespace text
