#pragma once

#include <chrono>
#include <string>

namespace text {

// Writes a duration as Go's time.Duration does ("1m0s", "10m0s", "1.5s", "250ms"), so the
// limits in messages read the same as in the tools operators already use beside this one.
std::string GoDuration(std::chrono::nanoseconds duration);

}  // namespace text
