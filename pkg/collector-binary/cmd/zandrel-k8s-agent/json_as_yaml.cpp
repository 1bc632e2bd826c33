#include "zandrel-k8s-agent/json_as_yaml.hpp"

#include <algorithm>
#include <cmath>

#include "text/strings.hpp"
#include "text/utf8.hpp"
#include "zandrel-k8s-agent/gateway_address.hpp"

namespace app {
namespace {

using nlohmann::json;

// Plain (unquoted) only where no reader can take the text for anything but a string: a letter
// first (so no number, date or indicator), then letters, digits and . _ / - and inner spaces,
// and none of the words YAML 1.1 reads as a truth value or null.
bool CanStandPlain(std::string_view text) {
  if (text.empty() || !IsAsciiAlnum(text.front()) || IsAsciiDigit(text.front()) ||
      text.back() == ' ')
    return false;
  if (!std::ranges::all_of(text, [](char c) {
        return IsAsciiAlnum(c) || std::string_view(" ._/-").find(c) != std::string_view::npos;
      }))
    return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  constexpr std::string_view kWords[] = {"y",  "n",   "yes",   "no",  "true",
                                         "on", "off", "false", "null"};
  return std::ranges::find(kWords, lower) == std::end(kWords);
}

// In YAML's double quotes: JSON's escapes, and escapes for what YAML would not keep as it is
// (its other line breaks, the C1 controls, the byte-order mark and the non-characters).
std::string DoubleQuoted(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const text::DecodedRune decoded = text::DecodeRune(text);
    text.remove_prefix(decoded.size);
    const char32_t rune = decoded.rune;
    switch (rune) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      case 0x85:
        quoted += "\\N";
        continue;
      case 0x2028:
        quoted += "\\L";
        continue;
      case 0x2029:
        quoted += "\\P";
        continue;
      default:
        break;
    }
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F))
      text::AppendHex(quoted, "\\x", rune, 2);
    else if (rune == 0xFEFF || rune == 0xFFFE || rune == 0xFFFF)
      text::AppendHex(quoted, "\\u", rune, 4);
    else
      text::AppendUtf8(quoted, rune);
  }
  return quoted + "\"";
}

std::string Text(const std::string& text) {
  return CanStandPlain(text) ? text : DoubleQuoted(text);
}

std::string Scalar(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return Text(value.get_ref<const std::string&>());
    case json::value_t::number_float: {
      if (!std::isfinite(value.get<double>())) return "null";
      // YAML 1.1 reads a number without a decimal point as an integer, or 1e+16 as a string.
      std::string number = value.dump();
      if (number.find('.') == std::string::npos)
        number.insert(std::min(number.find('e'), number.size()), ".0");
      return number;
    }
    case json::value_t::object:
      return "{}";
    case json::value_t::array:
      return "[]";
    default:
      return value.dump();  // null, true, false and whole numbers are written alike
  }
}

bool IsBlock(const json& value) { return value.is_structured() && !value.empty(); }

void Sequence(std::string& out, const json& array, size_t indent, bool onItsLine);

// The entries of a mapping at indent; when onItsLine, the first follows what the line holds.
void Mapping(std::string& out, const json& object, size_t indent, bool onItsLine) {
  for (const auto& [key, item] : object.items()) {
    if (!onItsLine) out += std::string(indent, ' ');
    onItsLine = false;
    out += Text(key) + ":";
    if (item.is_object() && !item.empty()) {
      out += "\n";
      Mapping(out, item, indent + 2, false);
    } else if (item.is_array() && !item.empty()) {
      out += "\n";
      Sequence(out, item, indent, false);  // at the key's indentation, as kubectl writes
    } else {
      out += " " + Scalar(item) + "\n";
    }
  }
}

void Sequence(std::string& out, const json& array, size_t indent, bool onItsLine) {
  for (const json& item : array) {
    if (!onItsLine) out += std::string(indent, ' ');
    onItsLine = false;
    out += "- ";
    if (item.is_object() && IsBlock(item))
      Mapping(out, item, indent + 2, true);
    else if (IsBlock(item))
      Sequence(out, item, indent + 2, true);
    else
      out += Scalar(item) + "\n";
  }
}

}  // namespace

std::string JsonAsYaml(const json& value) {
  std::string out;
  if (value.is_object() && IsBlock(value))
    Mapping(out, value, 0, false);
  else if (IsBlock(value))
    Sequence(out, value, 0, false);
  else
    out = Scalar(value) + "\n";
  return out;
}

}  // namespace app
