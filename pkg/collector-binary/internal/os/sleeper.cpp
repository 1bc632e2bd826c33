/*
 * Blocks the calling thread for real waits and reads the monotonic clock they are measured on.
 */
#include "os/sleeper.hpp"

#include <thread>

namespace os {

void RealSleeper::Sleep(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

void RealSleeper::SleepFor(std::chrono::milliseconds duration) {
  // May last longer than asked; zero or less does not wait.
  std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point RealSleeper::Now() const {
  return std::chrono::steady_clock::now();
}

}  // namespace os
