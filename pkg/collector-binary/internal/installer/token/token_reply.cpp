#include "installer/token/token_reply.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

#include "installer/token/equal_fold.hpp"
#include "text/utf8.hpp"

namespace installer::token {

namespace {

using Json = nlohmann::json;

// nlohmann's identifier for a number too large for a double.
constexpr int kNumberOverflow = 406;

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
  // nlohmann's own messages never reach the operator; each failure is told in this reader's words.
  // The position counts from 1 and passes the end when the text stops short; lastToken is the
  // text of the token that failed.
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& failure) override {
    if (failure.id == kNumberOverflow) {
      // A number holds no character that the token text would spell differently.
      size_t start = position >= lastToken.size() ? position - lastToken.size() : 0;
      syntaxError_ = "number out of range at offset " + std::to_string(start);
    } else if (auto surrogate = UnpairedSurrogate(position)) {
      syntaxError_ = "unpaired surrogate " + std::string(text_.substr(*surrogate, 6)) +
                     " at offset " + std::to_string(*surrogate);
    } else if (position > text_.size()) {
      syntaxError_ = "unexpected end of JSON input";
    } else {
      size_t offset = position > 0 ? position - 1 : 0;
      syntaxError_ =
          "invalid character " + QuoteByte(text_[offset]) +
          (topLevelDone_ ? " after top-level value" : " at offset " + std::to_string(offset));
    }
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

  // The first \\u escape before end that is a surrogate but not half of a pair. The parser read
  // the text up to end without complaint, so every quote outside a string there opens one.
  std::optional<size_t> UnpairedSurrogate(size_t end) const {
    auto escaped = [&](size_t at) -> std::optional<unsigned> {
      if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return std::nullopt;
      unsigned value = 0;
      for (size_t i = at + 2; i < at + 6; ++i) {
        char c = text_[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      return value;
    };
    bool inString = false;
    for (size_t at = 0; at < end && at < text_.size(); ++at) {
      if (text_[at] == '"') {
        inString = !inString;
      } else if (inString && text_[at] == '\\') {
        std::optional<unsigned> unit = escaped(at);
        if (!unit) {
          ++at;  // a two-character escape such as \\" (or a bad one, which the parser names)
          continue;
        }
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return at;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          std::optional<unsigned> low = escaped(at + 6);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return at;
          at += 6;
        }
        at += 5;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  int depth_ = 0;
  bool tokenNext_ = false;
  bool topLevelDone_ = false;
  std::string token_;
  std::optional<std::string> syntaxError_;
  std::optional<std::string> typeError_;
};

// The reply must be UTF-8 throughout and free of NUL bytes, which the parser would take for the
// end of the text. Checked over all of it before the syntax, so that a reply is refused for its
// bytes whatever part of it holds them.
std::optional<std::string> BadByte(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    text::DecodedRune decoded = text::DecodeRune(text.substr(at));
    if (!decoded.valid) return "invalid UTF-8 at offset " + std::to_string(at);
    if (decoded.rune == 0) return "NUL byte at offset " + std::to_string(at);
    at += decoded.size;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> DecodeTokenReply(std::string_view body) {
  if (auto bad = BadByte(body)) return Fail(*bad);
  ReplyReader reader(body);
  try {
    // A leading byte order mark is skipped by the parser itself.
    Json::sax_parse(body, &reader, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception&) {
    return Fail("the reply cannot be decoded");
  }
  return reader.Outcome();
}

}  // namespace installer::token
