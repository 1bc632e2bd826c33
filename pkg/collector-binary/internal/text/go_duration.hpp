#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Writes a duration as Go's time.Duration does ("1m0s", "10m0s", "1.5s", "250ms"), so the
// limits in messages read the same as in the tools operators already use beside this one.
std::string GoDuration(std::chrono::nanoseconds duration);

// Reads a duration as Go's time.ParseDuration does: an optional sign, then one or more decimal
// numbers (a fraction allowed), each with a unit of "ns", "us", "µs", "μs", "ms", "s", "m" or "h"
// ("90s", "1m30s", "1.5h"); a lone "0" needs none. Nothing when the text is none, or beyond range.
std::optional<std::chrono::nanoseconds> ParseGoDuration(std::string_view text);

}  // namespace text
