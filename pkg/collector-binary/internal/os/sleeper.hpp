#pragma once

#include <chrono>

namespace os {

// Waiting between polls, and the clock a wait is measured on, behind one seam so the polling
// logic is tested without waiting and with the time its runs would take.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::chrono::seconds duration) = 0;
  // A wait that need not be whole seconds: up to the next tick of a wait that is also watching.
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
  // The monotonic clock; a fake moves it with its sleeps.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class RealSleeper : public Sleeper {
 public:
  void Sleep(std::chrono::seconds duration) override;
  void SleepFor(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point Now() const override;
};

}  // namespace os
