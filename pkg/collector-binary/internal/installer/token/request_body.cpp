#include "installer/token/request_body.hpp"

#include "unicode/utf8.hpp"

namespace installer::token {

namespace {

void AppendUnicodeEscape(std::string& out, char32_t rune) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 0xF];
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    unicode::DecodedRune decoded = unicode::DecodeRune(text);
    bool valid = decoded.valid;
    char32_t rune = decoded.rune;
    if (!valid) {
      AppendUnicodeEscape(out, unicode::kReplacementChar);
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune == '\b') {
      out += "\\b";
    } else if (rune == '\f') {
      out += "\\f";
    } else if (rune == '\n') {
      out += "\\n";
    } else if (rune == '\r') {
      out += "\\r";
    } else if (rune == '\t') {
      out += "\\t";
    } else if (rune < 0x20 || rune == '<' || rune == '>' || rune == '&' || rune == 0x2028 ||
               rune == 0x2029) {
      AppendUnicodeEscape(out, rune);
    } else {
      out.append(text.substr(0, decoded.size));
    }
    text.remove_prefix(decoded.size);
  }
  out += '"';
}

std::string TokenRequestBody(std::string_view clientId, std::string_view clientSecret) {
  std::string body = "{\"client_id\":";
  AppendJsonString(body, clientId);
  body += ",\"client_secret\":";
  AppendJsonString(body, clientSecret);
  body += '}';
  return body;
}

}  // namespace installer::token
