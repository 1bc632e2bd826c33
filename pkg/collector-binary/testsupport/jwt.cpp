/*
 * Encodes bytes as base64 and joins two encoded parts with a fixed third into a token.
 */
#include "testsupport/jwt.hpp"

namespace testsupport {

std::string Base64(std::string_view bytes, bool url) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    // Emits six bits at a time and carries the rest: one byte gives a character and leaves two
    // bits, which the line after the loop fills up with zeros.
    for (count += 8; count >= 6; count -= 6) text += alphabet[(bits >> (count - 6)) & 63];
  }
  if (count > 0) text += alphabet[(bits << (6 - count)) & 63];
  while (!url && text.size() % 4 != 0) text += '=';
  return text;
}

std::string Jwt(std::string_view payload) {
  return Base64(R"({"alg":"HS256","typ":"JWT"})", true) + "." + Base64(payload, true) +
         ".c2lnbmF0dXJl";
}

}  // namespace testsupport
