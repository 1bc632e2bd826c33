#pragma once

#include <chrono>

namespace installer {

// Waiting between polls, behind a seam so the polling logic is tested without waiting.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::chrono::seconds duration) = 0;
};

class RealSleeper : public Sleeper {
 public:
  void Sleep(std::chrono::seconds duration) override;
};

}  // namespace installer
