#include "text/go_duration.hpp"

#include <cstdint>

namespace text {
namespace {

// value / 10^digits with the fraction's trailing zeros (and a bare point) left out.
std::string WithFraction(uint64_t value, int digits) {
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
