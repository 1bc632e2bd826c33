/*
 * Converts between a nanosecond count and Go's text form. Writing works on the unsigned magnitude,
 * picks the unit by size and puts the sign in front last. Reading adds up number times unit in
 * floating point, checks the range after each term and applies the sign at the end.
 */
#include "text/go_duration.hpp"

#include <cstdint>

namespace text {
namespace {

// value / 10^digits with the fraction's trailing zeros (and a bare point) left out.
std::string WithFraction(uint64_t value, int digits) {
  // Digits come off the low end, and zeros are skipped until one is not zero: 1500 with 3 digits
  // drops 0 and 0, keeps 5 and leaves 1, giving "1.5".
  std::string fraction;
  for (int i = 0; i < digits; ++i) {
    char digit = static_cast<char>('0' + value % 10);
    if (!fraction.empty() || digit != '0') fraction.insert(fraction.begin(), digit);
    value /= 10;
  }
  std::string whole = std::to_string(value);
  return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace

std::string GoDuration(std::chrono::nanoseconds duration) {
  int64_t count = duration.count();
  bool negative = count < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
  uint64_t ns = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string text;
  if (ns == 0) {
    text = "0s";
  } else if (ns < 1000) {
    text = std::to_string(ns) + "ns";
  } else if (ns < 1000 * 1000) {
    text = WithFraction(ns, 3) + "\u00b5s";
  } else if (ns < 1000 * 1000 * 1000) {
    text = WithFraction(ns, 6) + "ms";
  } else {
    uint64_t seconds = ns / 1000000000;
    // 150 s gives "30s" here, then "2m" goes in front. Once a larger unit is shown the smaller
    // ones stay, even at zero: "100h0m0s".
    text = WithFraction(seconds % 60 * 1000000000 + ns % 1000000000, 9) + "s";
    uint64_t minutes = seconds / 60;
    if (minutes > 0) {
      text = std::to_string(minutes % 60) + "m" + text;
      if (uint64_t hours = minutes / 60; hours > 0) text = std::to_string(hours) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace text

namespace text {

std::optional<std::chrono::nanoseconds> ParseGoDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  // The micro sign has two code points, U+00B5 and U+03BC, spelled here as UTF-8 bytes.
  static constexpr std::pair<std::string_view, long double> kUnits[] = {
      {"ns", 1.0L}, {"us", 1e3L}, {"\xc2\xb5s", 1e3L}, {"\xce\xbcs", 1e3L},
      {"ms", 1e6L}, {"s", 1e9L},  {"m", 60e9L},        {"h", 3600e9L},
  };
  long double total = 0;
  while (!text.empty()) {
    // Counts digits on both sides of the point, so ".5s" passes and ".s" does not.
    size_t digits = 0;
    long double number = 0, scale = 1;
    bool point = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c >= '0' && c <= '9') {
        ++digits;
        if (point) {
          scale /= 10;
          number += (c - '0') * scale;
        } else {
          number = number * 10 + (c - '0');
        }
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(i);
    // The longest unit that stands here ("ms" before "m").
    const std::pair<std::string_view, long double>* unit = nullptr;
    for (const auto& candidate : kUnits)
      if (text.starts_with(candidate.first) &&
          (!unit || candidate.first.size() > unit->first.size()))
        unit = &candidate;
    if (!unit) return std::nullopt;
    text.remove_prefix(unit->first.size());
    total += number * unit->second;
    // 3000000h is 1.08e19 ns, above the limit of about 9.22e18; checking before the cast matters,
    // as converting a value out of range is undefined.
    if (total > 9223372036854775807.0L) return std::nullopt;
  }
  auto count = static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(negative ? -count : count);
}

}  // namespace text
