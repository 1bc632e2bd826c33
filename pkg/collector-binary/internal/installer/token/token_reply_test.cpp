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
        ReplyCase{"{\"token\":\"a\xff\"}", "a\uFFFD", ""}));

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
        ReplyCase{R"({"token":1,)", "", "unexpected end of JSON input"}));

}  // namespace
}  // namespace installer::token
