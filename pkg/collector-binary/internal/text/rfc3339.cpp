/*
 * Splits a moment into its UTC date and the time within that day, then prints both with fixed
 * widths.
 */
#include "text/rfc3339.hpp"

#include <cstdio>

namespace text {

std::string Rfc3339Utc(std::chrono::system_clock::time_point moment) {
  // Rounds down, not towards zero: half a second before 1970 gives 23:59:59 on 31 December 1969.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{seconds - days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace text
