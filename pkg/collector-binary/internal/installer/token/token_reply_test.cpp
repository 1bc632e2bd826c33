#include "installer/token/token_reply.hpp"

#include <gtest/gtest.h>

namespace installer::token {
namespace {

struct ReplyCase {
  std::string body;
  std::string token;  // expected token when error is empty
  std::string error;  // expected cause, empty for success
};

class DecodeTokenReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DecodeTokenReplyTest, Decodes) {
  auto result = DecodeTokenReply(GetParam().body);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, GetParam().token);
  } else {
    ASSERT_FALSE(result) << "token: " << *result;
    EXPECT_EQ(result.error().message, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, DecodeTokenReplyTest,
    ::testing::Values(
        ReplyCase{R"({"token":"eyJ.a.b"})", "eyJ.a.b", ""},
        ReplyCase{R"({"expires_in":3600,"token":"t","extra":{"token":5},"list":[1,{"token":2}]})",
                  "t", ""},
        ReplyCase{"{\"token\":\"t\"} \r\n\t\n", "t", ""}, ReplyCase{R"({"token":"  "})", "  ", ""},
        ReplyCase{R"({"TOKEN":"upper"})", "upper", ""},
        ReplyCase{"{\"to\\u212Aen\":\"kelvin\"}", "kelvin", ""},
        ReplyCase{"{\"to\u212Aen\":\"kelvin\"}", "kelvin", ""},
        ReplyCase{R"({"token":"first","Token":"second"})", "second", ""},
        ReplyCase{R"({"tokens":"no","token_":"no"})", "", ""},
        // A null changes nothing, so an earlier string stays.
        ReplyCase{R"({"token":null})", "", ""},
        ReplyCase{R"({"token":"kept","TOKEN":null})", "kept", ""}, ReplyCase{"null", "", ""},
        ReplyCase{"{}", "", ""}, ReplyCase{R"({"token":""})", "", ""},
        ReplyCase{"{\"token\":\"a\\u00e9\\n\"}", "a\u00e9\n", ""},
        // A leading byte order mark is skipped; paired surrogates, the largest double and numbers
        // that only lose precision or fall to zero are fine anywhere.
        ReplyCase{"\xEF\xBB\xBF{\"token\":\"bom\"}", "bom", ""},
        ReplyCase{R"({"token":"\ud83d\ude00 \uDBFF\uDFFF","n":"\"\\u\\ud800"})",
                  "\U0001F600 \U0010FFFF", ""},
        ReplyCase{R"({"a":[1.7976931348623157e308,-1e308,1e-400,123456789012345678901234567890],)"
                  R"("token":"t"})",
                  "t", ""}));

INSTANTIATE_TEST_SUITE_P(
    Rejected, DecodeTokenReplyTest,
    ::testing::Values(
        ReplyCase{"", "", "unexpected end of JSON input"},
        ReplyCase{"   ", "", "unexpected end of JSON input"},
        ReplyCase{R"({"token":"t")", "", "unexpected end of JSON input"},
        ReplyCase{"not json", "", "invalid character 'o' at offset 1"},
        ReplyCase{"<html>", "", "invalid character '<' at offset 0"},
        ReplyCase{R"({"token":"t"} x)", "", "invalid character 'x' after top-level value"},
        ReplyCase{R"({"token":"t"}{})", "", "invalid character '{' after top-level value"},
        ReplyCase{"null x", "", "invalid character 'x' after top-level value"},
        ReplyCase{R"(["token"])", "", "the reply is an array, not an object"},
        ReplyCase{R"("token")", "", "the reply is a string, not an object"},
        ReplyCase{"42", "", "the reply is a number, not an object"},
        ReplyCase{"true", "", "the reply is a boolean, not an object"},
        ReplyCase{R"({"token":42})", "", "the \"token\" member is a number, not a string"},
        ReplyCase{R"({"token":true})", "", "the \"token\" member is a boolean, not a string"},
        ReplyCase{R"({"token":{"value":"t"}})", "",
                  "the \"token\" member is an object, not a string"},
        ReplyCase{R"({"token":["t"]})", "", "the \"token\" member is an array, not a string"},
        // Either of two matching members of the wrong type fails the reply.
        ReplyCase{R"({"token":"t","TOKEN":1})", "",
                  "the \"token\" member is a number, not a string"},
        ReplyCase{R"({"Token":[],"token":"t"})", "",
                  "the \"token\" member is an array, not a string"},
        // Syntax is checked to the end, before the member's type counts.
        ReplyCase{R"({"token":1,)", "", "unexpected end of JSON input"},
        // Bytes that are not UTF-8, and NUL bytes, fail the reply wherever they stand, before
        // its syntax is looked at.
        ReplyCase{"{\"token\":\"a\xff\"}", "", "invalid UTF-8 at offset 11"},
        ReplyCase{"{\"token\":\"t\",\"other\":\"\xED\xA0\x80\"}", "", "invalid UTF-8 at offset 22"},
        ReplyCase{"{\"token\":\"t\"}\xC3", "", "invalid UTF-8 at offset 13"},
        ReplyCase{"\xEF\xBB{}", "", "invalid UTF-8 at offset 0"},
        ReplyCase{"x\xC0\xAF", "", "invalid UTF-8 at offset 1"},
        ReplyCase{std::string("{ }\0trailing", 12), "", "NUL byte at offset 3"},
        ReplyCase{std::string("{\"token\":\"a\0b\"}", 15), "", "NUL byte at offset 11"},
        ReplyCase{std::string("\0", 1), "", "NUL byte at offset 0"},
        // Escaped surrogates that are not half of a pair, in any member or name.
        ReplyCase{R"({"token":"\ud800"})", "", "unpaired surrogate \\ud800 at offset 10"},
        ReplyCase{R"({"token":"t","x":["\\\"",{"\uDC00":1}]})", "",
                  "unpaired surrogate \\uDC00 at offset 27"},
        ReplyCase{R"({"token":"t","x":"\ud800\ud800"})", "",
                  "unpaired surrogate \\ud800 at offset 18"},
        ReplyCase{R"({"token":"t","x":"\ud800\u0041"})", "",
                  "unpaired surrogate \\ud800 at offset 18"},
        ReplyCase{R"({"token":"t"} "\udfff")", "", "unpaired surrogate \\udfff at offset 15"},
        // Numbers too large for a double, wherever they stand.
        ReplyCase{R"({"token":"t","n":1e400})", "", "number out of range at offset 17"},
        ReplyCase{R"({"n":[0,-1.8e308],"token":"t"})", "", "number out of range at offset 8"},
        ReplyCase{R"({"token":"t","n":1e400)", "", "number out of range at offset 17"},
        // Other faults inside strings point at the offending byte.
        ReplyCase{"{\"token\":\"a\nb\"}", "", "invalid character '\\x0a' at offset 11"},
        ReplyCase{R"({"token":"\x"})", "", "invalid character 'x' at offset 11"}));

}  // namespace
}  // namespace installer::token
