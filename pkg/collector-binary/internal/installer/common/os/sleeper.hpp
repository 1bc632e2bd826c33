#pragma once

#include <chrono>

namespace installer {

// Waiting between polls, and the clock a wait is measured on, behind one seam so the polling
// logic is tested without waiting and with the time its runs would take.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::chrono::seconds duration) = 0;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class RealSleeper : public Sleeper {
 public:
  void Sleep(std::chrono::seconds duration) override;
  std::chrono::steady_clock::time_point Now() const override;
};

}  // namespace installer
