#include "installer/token/token_reply.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "installer/token/equal_fold.hpp"
#include "text/utf8.hpp"

namespace installer::token {

namespace {

using Json = nlohmann::json;

enum class Kind { kNull, kBoolean, kNumber, kString, kObject, kArray, kBinary };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
    case Kind::kBinary:
      return "binary data";
  }
  return "a value";
}

// Follows the parse event by event, so that every member is seen in order, duplicates included,
// and a type mismatch is remembered while the rest of the text is still checked for syntax.
class ReplyReader : public nlohmann::json_sax<Json> {
 public:
  explicit ReplyReader(std::string_view text) : text_(text) {}

  bool null() override { return Value(Kind::kNull); }
  bool boolean(bool) override { return Value(Kind::kBoolean); }
  bool number_integer(number_integer_t) override { return Value(Kind::kNumber); }
  bool number_unsigned(number_unsigned_t) override { return Value(Kind::kNumber); }
  bool number_float(number_float_t, const string_t&) override { return Value(Kind::kNumber); }
  bool string(string_t& value) override {
    if (depth_ == 1 && tokenNext_) token_ = value;
    return Value(Kind::kString);
  }
  bool binary(binary_t&) override { return Value(Kind::kBinary); }
  bool start_object(std::size_t) override { return Open(Kind::kObject); }
  bool key(string_t& name) override {
    if (depth_ == 1) tokenNext_ = EqualFold(name, "token");
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Kind::kArray); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    // The position counts from 1 and passes the end when the text stops short.
    if (position > text_.size())
      syntaxError_ = "unexpected end of JSON input";
    else
      syntaxError_ =
          "invalid character " + QuoteByte(text_[position - 1]) +
          (topLevelDone_ ? " after top-level value" : " at offset " + std::to_string(position - 1));
    return false;
  }

  Result<std::string> Outcome() const {
    if (syntaxError_) return Fail(*syntaxError_);
    if (typeError_) return Fail(*typeError_);
    return token_;
  }

 private:
  // Every value passes here before its contents, if any. A null changes nothing.
  bool Value(Kind kind) {
    if (depth_ == 0) {
      if (kind != Kind::kObject && kind != Kind::kNull)
        Mismatch(std::string("the reply is ") + KindName(kind) + ", not an object");
      if (kind != Kind::kObject) topLevelDone_ = true;
    } else if (depth_ == 1 && tokenNext_) {
      if (kind != Kind::kString && kind != Kind::kNull)
        Mismatch(std::string("the \"token\" member is ") + KindName(kind) + ", not a string");
      tokenNext_ = false;
    }
    return true;
  }

  bool Open(Kind kind) {
    Value(kind);
    ++depth_;
    return true;
  }

  bool Close() {
    if (--depth_ == 0) topLevelDone_ = true;
    return true;
  }

  void Mismatch(std::string message) {
    if (!typeError_) typeError_ = std::move(message);
  }

  static std::string QuoteByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\'') return "'\\''";
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", byte);
    return buffer;
  }

  std::string_view text_;
  int depth_ = 0;
  bool tokenNext_ = false;
  bool topLevelDone_ = false;
  std::string token_;
  std::optional<std::string> syntaxError_;
  std::optional<std::string> typeError_;
};

// Bytes outside valid UTF-8 stand for U+FFFD, as a lenient decoder reads them, rather than
// failing the whole reply.
std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  while (!text.empty()) {
    text::DecodedRune decoded = text::DecodeRune(text);
    if (decoded.valid)
      clean.append(text.substr(0, decoded.size));
    else
      text::AppendUtf8(clean, text::kReplacementChar);
    text.remove_prefix(decoded.size);
  }
  return clean;
}

}  // namespace

Result<std::string> DecodeTokenReply(std::string_view body) {
  std::string text = ReplaceInvalidUtf8(body);
  ReplyReader reader(text);
  try {
    Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return reader.Outcome();
}

}  // namespace installer::token
