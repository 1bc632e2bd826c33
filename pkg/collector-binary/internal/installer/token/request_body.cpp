#include "installer/token/request_body.hpp"

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace installer::token {

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    text::DecodedRune decoded = text::DecodeRune(text);
    char32_t rune = decoded.rune;
    if (!decoded.valid) {
      text::AppendHex(out, "\\u", text::kReplacementChar, 4);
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
      text::AppendHex(out, "\\u", rune, 4);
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
