#include "installer/common/redactor.hpp"

#include <algorithm>

#include "text/strings.hpp"

namespace installer {
namespace {

// As a JSON writer puts the secret inside a string: the quote, the backslash and the control
// characters escaped, in the short forms where JSON has them; "/" both as it is and as "\/";
// and "<", ">" and "&" as \u003c, \u003e and \u0026, as the tool's own request body has them.
std::vector<std::string> JsonForms(std::string_view secret) {
  std::string plain, slashed, htmlSafe;
  for (char c : secret) {
    std::string escaped;
    switch (c) {
      case '"':
        escaped = "\\\"";
        break;
      case '\\':
        escaped = "\\\\";
        break;
      case '\n':
        escaped = "\\n";
        break;
      case '\r':
        escaped = "\\r";
        break;
      case '\t':
        escaped = "\\t";
        break;
      case '\b':
        escaped = "\\b";
        break;
      case '\f':
        escaped = "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          text::AppendHex(escaped, "\\u", static_cast<unsigned char>(c), 4);
        else
          escaped = std::string(1, c);
    }
    plain += escaped;
    slashed += c == '/' ? std::string("\\/") : escaped;
    if (c == '<' || c == '>' || c == '&')
      text::AppendHex(htmlSafe, "\\u", static_cast<unsigned char>(c), 4);
    else
      htmlSafe += escaped;
  }
  return {plain, slashed, htmlSafe};
}

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Percent-encoded as a URL or a form carries it: each other byte as %XX, in upper and in lower
// case hexadecimal, and with a space as "+".
std::vector<std::string> PercentForms(std::string_view secret) {
  std::string upper, lower, form;
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  for (char c : secret) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(c)) {
      upper += c;
      lower += c;
      form += c;
      continue;
    }
    const std::string u = {'%', kUpper[byte >> 4], kUpper[byte & 0xF]};
    upper += u;
    lower += std::string{'%', kLower[byte >> 4], kLower[byte & 0xF]};
    form += c == ' ' ? std::string("+") : u;
  }
  return {upper, lower, form};
}

std::string Base64(std::string_view data) {
  static constexpr char kStandard[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    const size_t chars = std::min<size_t>(data.size() - i, 3) + 1;
    for (size_t k = 0; k < chars; ++k) encoded += kStandard[n >> (18 - 6 * k) & 63];
  }
  return encoded;
}

// Base64 in the standard and the URL alphabet, at each of the three places the secret can start
// within a longer encoded text ("Basic " + base64 of "id:secret"): only the characters that
// depend on the secret's bytes alone, so neither what comes before nor what follows matters.
std::vector<std::string> Base64Forms(std::string_view secret) {
  std::vector<std::string> forms;
  for (size_t offset : {0, 1, 2}) {
    std::string data(offset, '\0');
    data += secret;
    std::string encoded = Base64(data);
    if (data.size() % 3 != 0) encoded.pop_back();
    encoded.erase(0, offset == 0 ? 0 : offset + 1);
    std::string url = encoded;
    std::ranges::replace(url, '+', '-');
    std::ranges::replace(url, '/', '_');
    forms.push_back(std::move(encoded));
    forms.push_back(std::move(url));
  }
  return forms;
}

}  // namespace

Redactor::Redactor(const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < kShortestSecret) continue;
    forms_.push_back(secret);
    for (auto forms : {JsonForms(secret), PercentForms(secret), Base64Forms(secret)})
      for (std::string& form : forms) forms_.push_back(std::move(form));
  }
  std::ranges::sort(forms_, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  auto [first, last] = std::ranges::unique(forms_);
  forms_.erase(first, last);
}

std::string Redactor::Apply(std::string_view text) const {
  std::string redacted(text);
  for (const std::string& form : forms_) text::ReplaceAll(redacted, form, "[REDACTED]");
  return redacted;
}

}  // namespace installer
