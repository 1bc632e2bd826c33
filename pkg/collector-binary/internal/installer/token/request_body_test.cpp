#include "installer/token/request_body.hpp"

#include <gtest/gtest.h>

namespace installer::token {
namespace {

struct EscapeCase {
  std::string input;
  std::string written;
};

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, WritesExactEscapes) {
  std::string out;
  AppendJsonString(out, GetParam().input);
  EXPECT_EQ(out, "\"" + GetParam().written + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JsonStringTest,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"plain-id_123", "plain-id_123"},
                      EscapeCase{"a\"b\\c", "a\\\"b\\\\c"},
                      EscapeCase{"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
                      EscapeCase{std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
                      EscapeCase{"<a>&", "\\u003ca\\u003e\\u0026"}, EscapeCase{"/path/", "/path/"},
                      EscapeCase{"\x7f", "\x7f"}, EscapeCase{"\u2028\u2029", "\\u2028\\u2029"},
                      EscapeCase{"caf\u00e9 \u20ac \U0001F600 \uFFFD",
                                 "caf\u00e9 \u20ac \U0001F600 \uFFFD"},
                      // Each byte outside valid UTF-8 on its own: a stray continuation, a
                      // truncated sequence, an overlong form, an encoded surrogate.
                      EscapeCase{"a\x80z", "a\\ufffdz"}, EscapeCase{"\xe2\x82", "\\ufffd\\ufffd"},
                      EscapeCase{"\xc0\xaf", "\\ufffd\\ufffd"},
                      EscapeCase{"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
                      EscapeCase{"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
                      EscapeCase{"\xff<", "\\ufffd\\u003c"}));

TEST(TokenRequestBodyTest, IsCompactWithIdThenSecret) {
  EXPECT_EQ(TokenRequestBody("id-1", "s<e>c&r\"et"),
            "{\"client_id\":\"id-1\",\"client_secret\":\"s\\u003ce\\u003ec\\u0026r\\\"et\"}");
  EXPECT_EQ(TokenRequestBody("id", ""), "{\"client_id\":\"id\",\"client_secret\":\"\"}");
}

}  // namespace
}  // namespace installer::token
