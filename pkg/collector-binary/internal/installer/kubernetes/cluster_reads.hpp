#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// Compact reads of the cluster: kubectl prints one line per object with only the fields the tool
// uses, separated by tabs. Names are Kubernetes names and never hold a tab or a newline; free
// text (reasons, messages, the events' objects) comes quoted as a Go string literal by a Go
// template, the taints as the JSON kubectl prints for a structured field, so that no tab or
// newline of theirs can split one object in two or make up another. A line that does not split
// into the expected fields, or whose counts, literals or JSON are not valid, is not read and only
// counted; the names are checked where they are used. These runs have the larger output bound of
// listings.

// One container of a pod, as far as the tool cares.
struct ContainerStatus {
  std::string name;
  bool ready = false;
  long long restarts = 0;
  std::string waitingReason, waitingMessage;
  bool running = false;
  bool stopped = false;  // terminated now
  std::string stoppedReason;
  long long stoppedCode = 0;
  bool endedBefore = false;  // has a last termination
  std::string lastReason;
  long long lastCode = 0;
};

struct AgentPod {
  std::string name, node, app;
  std::string phase;      // "Running", "Pending", ...
  bool deleting = false;  // has a deletion time: on its way out
  bool ready = false;     // its Ready condition is "True"
  std::vector<ContainerStatus> containers;
  std::optional<std::chrono::sys_time<std::chrono::microseconds>> created = std::nullopt;
};

// A time the API server gave, to the microsecond.
using ClusterTime = std::chrono::sys_time<std::chrono::microseconds>;

// A time as the API server writes one (RFC 3339, to the second or finer, "Z" or an offset),
// nothing when the text is not one.
std::optional<ClusterTime> ParseClusterTime(std::string_view text);

struct WarningEvent {
  std::string reason, kind, name, message;  // kind and name of the object it is about
  // Its latest occurrence: series.lastObservedTime, else lastTimestamp, else eventTime; nothing
  // when it has none.
  std::optional<ClusterTime> lastSeen = std::nullopt;
};

struct NodeTaint {
  std::string key, value, effect;
};
struct NodeTaints {
  std::string name;
  std::vector<NodeTaint> taints;
};

template <typename Item>
struct Listing {
  std::vector<Item> items;
  size_t unreadable = 0;  // lines that were not read
};

// The agent's pods (both workloads) in the agent namespace.
Result<Listing<AgentPod>> ReadAgentPods(CommandRunner& runner);
// The namespace's warning events, but for the crash loop's back-off, which the pods show.
Result<Listing<WarningEvent>> ReadWarningEvents(CommandRunner& runner);
// The cluster's nodes with their taints.
Result<Listing<NodeTaints>> ReadNodes(CommandRunner& runner);

// The kubectl arguments of each read, for the fakes of the tests.
std::vector<std::string> AgentPodsArgs();
std::vector<std::string> WarningEventsArgs();
std::vector<std::string> NodesArgs();

// The decoding alone, of what kubectl printed.
Listing<AgentPod> ParseAgentPods(std::string_view answer);
Listing<WarningEvent> ParseWarningEvents(std::string_view answer);
Listing<NodeTaints> ParseNodes(std::string_view answer);

}  // namespace installer
