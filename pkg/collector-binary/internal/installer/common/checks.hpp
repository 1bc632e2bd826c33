#pragma once

#include <chrono>
#include <cstddef>

namespace installer {

// Whether a check a run may make runs: the pre-flight before the apply, the data check once the
// workloads are ready.
enum class Check { kRun, kSkip };

// How a data check goes: how many per-node pods it reads and how long it waits for the first data.
struct DataCheckLimits {
  size_t nodePods;
  std::chrono::seconds interval;
  std::chrono::seconds limit;  // 0: one read each, no waiting
};
// A deployment waits for the first data; a status check reads once.
inline constexpr DataCheckLimits kDeployDataCheck{4, std::chrono::seconds(10),
                                                  std::chrono::seconds(90)};
inline constexpr DataCheckLimits kStatusDataCheck{10, std::chrono::seconds(10),
                                                  std::chrono::seconds(0)};

}  // namespace installer
