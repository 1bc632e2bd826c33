#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// Why a signal of an agent pod is not sent, as one line of its log shows it.
struct Cause {
  std::string line;  // as shown: control characters escaped, cut around what matched
  std::string hint;  // what it means and what to do
  // A cause that does not go away by waiting (a name that does not resolve, a certificate or a
  // permission refused, the gateway refusing the token): seen on two reads in a row, it is a
  // verdict.
  bool definite = false;
  // Which cause it is, the same for every pod it strikes whatever the node: pods alike share it.
  std::string kind = "";
  bool operator==(const Cause&) const = default;
};

// What an agent's recent log says about each of its signals. The collector retries a send that
// may still succeed (a refused connection, a time-out) for minutes: such a line explains a
// signal that is missing at the end, but is no verdict before it; a failure it does not retry
// (a permanent error, data dropped, the gateway's 401 or 403) is one at once.
struct AgentLog {
  std::optional<Cause> kubeletScrape;  // the kubeletstats scrape that fails outright
  std::optional<Cause> fileRead;       // filelog that may not read the node's log files
  std::optional<Cause> metricsDropped, logsDropped;  // the exporter gave the data up
  std::optional<Cause> metricsRetried, logsRetried;  // the exporter retries
  std::optional<Cause> memoryRefused;                // the memory limiter refuses data
};

// The definite cause the log shows for a signal of a pod; kubelet is whether its kubelet scrape
// is among the causes (a per-node pod whose kubelet was not scraped).
std::optional<Cause> DefiniteCause(const AgentLog& log, bool metrics, bool nodeAgent, bool kubelet);

// Reads the log of an agent pod on node (its name fills the hint of a kubelet that is addressed
// by a node name that does not resolve). Each cause is the last line that shows it.
AgentLog ReadAgentLog(std::string_view log, std::string_view node);

}  // namespace installer
