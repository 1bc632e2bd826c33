#pragma once

#include <chrono>
#include <string>

namespace text {

// A moment as RFC 3339 gives it in UTC, to the second: "2026-12-21T05:39:24Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point moment);

}  // namespace text
