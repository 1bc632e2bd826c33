#include "installer/manifest/yaml_escape.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace installer {
namespace {

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(EscapeYamlDoubleQuoted, WritesTheExpectedText) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain 10.0.0.1:4318", "plain 10.0.0.1:4318"},
      {R"(say "hi" \o/)", R"(say \"hi\" \\o/)"},
      {"a\nb\tc\rd", R"(a\nb\tc\rd)"},
      {std::string("nul\0end", 7), R"(nul\x00end)"},
      {"\x01\x1b\x1f\x7f", R"(\x01\x1B\x1F\x7F)"},
      {"100% $(K8S_NODE_NAME) #x: y", "100% $(K8S_NODE_NAME) #x: y"},
      {Utf8(0x80) + Utf8(0x85) + Utf8(0x9F), R"(\u0080\u0085\u009F)"},
      {Utf8(0x2028) + Utf8(0x2029), R"(\u2028\u2029)"},
      {Utf8(0xFEFF) + Utf8(0xFFFE) + Utf8(0xFFFF), R"(\uFEFF\uFFFE\uFFFF)"},
      // Printable text beyond ASCII stays as it is.
      {"Zürich \u00a0 \u65e5\u672c \U0001F600 \uFFFD \U0010FFFF",
       "Zürich \u00a0 \u65e5\u672c \U0001F600 \uFFFD \U0010FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeYamlDoubleQuoted(c.value), c.escaped) << c.value;
}

TEST(EscapeYamlDoubleQuoted, RefusesInvalidUtf8) {
  const std::vector<std::string> cases = {
      "\x80",              // stray continuation byte
      "ab\xC3",            // cut off at the end
      "\xE2\x82",          // cut off three-byte sequence
      "\xF0\x9F\x98",      // cut off four-byte sequence
      "\xC3(",             // continuation byte missing
      "\xC0\xAF",          // overlong '/'
      "\xC1\xBF",          // overlong two-byte form
      "\xE0\x80\xAF",      // overlong three-byte form
      "\xF0\x80\x80\xAF",  // overlong four-byte form
      "\xED\xA0\x80",      // encoded surrogate U+D800
      "\xED\xBF\xBF",      // encoded surrogate U+DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",  // lead byte beyond U+10FFFF
      "\xFF",              // never valid
      "ok\xE2\x28\xA1",    // bad second byte
  };
  for (const auto& value : cases)
    EXPECT_EQ(EscapeYamlDoubleQuoted(value), std::nullopt) << testing::PrintToString(value);
}

// The escaped text must hold no line break and nothing YAML refuses in a document, and must read
// back as the value; checked over every code point up to U+3000 and the edges of the rest.
TEST(EscapeYamlDoubleQuoted, EveryCodePointReadsBackExactly) {
  std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x0, 0x3000},      {0xD700, 0xD7FF},   {0xE000, 0xE0FF},    {0xFDC0, 0xFFFF},
      {0x10000, 0x100FF}, {0x1F600, 0x1F64F}, {0x10FF00, 0x10FFFF}};
  for (auto [first, last] : ranges) {
    std::string value;
    for (char32_t cp = first; cp <= last; ++cp) value += Utf8(cp);
    auto escaped = EscapeYamlDoubleQuoted(value);
    ASSERT_TRUE(escaped) << std::hex << static_cast<unsigned>(first);

    for (unsigned char c : *escaped)
      ASSERT_TRUE(c >= 0x20 && c != 0x7F) << std::hex << static_cast<unsigned>(first);
    for (const char* forbidden : {"\u0085", "\u2028", "\u2029", "\uFEFF", "\uFFFE", "\uFFFF"})
      ASSERT_EQ(escaped->find(forbidden), std::string::npos)
          << std::hex << static_cast<unsigned>(first);

    YAML::Node node = YAML::Load("v: \"" + *escaped + "\"\n");
    ASSERT_EQ(node["v"].as<std::string>(), value) << std::hex << static_cast<unsigned>(first);
  }
}

}  // namespace
}  // namespace installer
