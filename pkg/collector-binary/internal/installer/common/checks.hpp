#pragma once

#include <chrono>
#include <cstddef>

namespace installer {

// Whether a check a run may make runs: the pre-flight before the apply, the data check once the
// workloads are ready.
enum class Check { kRun, kSkip };

// How a data check goes: how many per-node pods it reads, how long it waits for the first data,
// and over what window it judges what the agents do now.
struct DataCheckLimits {
  size_t nodePods;
  std::chrono::seconds interval;
  std::chrono::seconds limit;  // 0: one read each, no waiting
  // 0: the totals since each agent started, read once; otherwise each pod is read twice this
  // far apart and judged by what changed.
  std::chrono::milliseconds window{0};
};
// A deployment waits for the first data of new pods, whose totals start at zero; a status check
// judges the window.
inline constexpr DataCheckLimits kDeployDataCheck{4, std::chrono::seconds(10),
                                                  std::chrono::seconds(90)};
inline constexpr std::chrono::milliseconds kDefaultWindow = std::chrono::seconds(45);
inline constexpr std::chrono::milliseconds kLongestWindow = std::chrono::minutes(10);
inline constexpr DataCheckLimits kStatusDataCheck{10, std::chrono::seconds(10),
                                                  std::chrono::seconds(0), kDefaultWindow};

}  // namespace installer
