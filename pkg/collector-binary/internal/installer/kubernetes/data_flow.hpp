#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os/output.hpp"
#include "installer/common/os/sleeper.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/exporter_counters.hpp"

namespace installer {

// Whether an agent's data reaches the gateway, as its own exporter counters say.
enum class DataVerdict {
  kSending,  // a sent counter is above zero
  kFailing,  // failures counted and nothing sent, or its log shows the exporter failing
  kSilent,   // neither sent nor failed so far
  kUnread,   // its metrics could not be read (readError says why)
};

// One agent pod as read: what a later listing prints as JSON comes from here, not from the text.
struct PodDataFlow {
  std::string name, node, container;
  ExporterCounters counters;
  DataVerdict verdict = DataVerdict::kSilent;
  std::string readError;
  std::vector<LogMatch> logMatches;  // exporter failures its log showed, when it was read
  bool logRead = false;
  int silentReads = 0;  // reads in a row that found nothing sent
};

struct DataFlow {
  std::vector<PodDataFlow> pods;      // the cluster agent's pod first
  size_t nodePodsNotRead = 0;         // per-node pods beyond those read
  std::string listError;              // why the pods could not be listed; empty when they were
  std::chrono::seconds waitLimit{0};  // how long the check waited at most for the first data
  std::string kubectl = "kubectl";    // how the verdict's kubectl commands begin
  bool Failing() const;
};

// How a check goes: how many per-node pods it reads and how long it waits for the first data.
struct DataCheckLimits {
  size_t nodePods;
  std::chrono::seconds interval;
  std::chrono::seconds limit;  // 0: one read each, no waiting
};
inline constexpr DataCheckLimits kDeployDataCheck{4, std::chrono::seconds(10),
                                                  std::chrono::seconds(90)};
inline constexpr DataCheckLimits kStatusDataCheck{10, std::chrono::seconds(10),
                                                  std::chrono::seconds(0)};

// Lists the agent's running pods once, picks the cluster agent's and per-node pods spread over
// distinct nodes, and reads their metrics until each has sent or is failing, or the limit has
// passed, printing a dot between rounds. A pod that has sent nothing in two reads in a row, or
// whose failures rose, gets one log read, matched against the known exporter failures.
DataFlow CheckDataFlow(CommandRunner& runner, Sleeper& sleeper, Output& out,
                       const DataCheckLimits& limits);

// The verdict of a pod from one reading of its counters and what its log showed.
DataVerdict Judge(const ExporterCounters& counters, bool logShowsFailure);

// One line per pod read: pod, node, metric points sent/failed, log records sent/failed, queue use.
std::string FormatDataTable(const DataFlow& flow);
// The lines after the table; afterDeploy tells the deploy's wording from the status check's.
std::string FormatDataVerdict(const DataFlow& flow, bool afterDeploy);

}  // namespace installer
