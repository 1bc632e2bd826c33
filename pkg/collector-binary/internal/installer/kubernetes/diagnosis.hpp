#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/common/agent_settings.hpp"
#include "installer/common/command.hpp"

namespace installer {

// One line of the diagnosis: what was found, and what the operator can do about it.
struct Finding {
  std::string what;
  std::string hint;
  // A failure the agent will not get over by waiting (see Diagnosis::definiteFailure).
  bool definite = false;
  bool operator==(const Finding&) const = default;
};

struct Diagnosis {
  std::vector<Finding> findings;
  // A container that cannot run, a pod that cannot be created, scheduled or mounted, or a known
  // failure in a log; without one, a not-ready agent may still be starting.
  bool definiteFailure = false;
  // Why the agent's pods could not be read; empty when they were.
  std::string podsUnread;
  // How the hints' kubectl commands begin (PrintedCommand).
  std::string kubectl = "kubectl";
};

// Reads the agent's pods, the namespace's warning events, the nodes and the logs of up to three
// failing pods (one per distinct reason) through captured kubectl runs, and says why the agent
// is not ready. desiredPods is the DaemonSet's desired count as last read ("" when unknown):
// tainted nodes are reported only when it is below the number of nodes.
// settings are those the agent was applied with: the hints name the options that change them.
Diagnosis Diagnose(CommandRunner& runner, std::string_view desiredPods,
                   const AgentSettings& settings = {});
// The same, with the pods and events of a reading made before (read now when it holds none).
class PodReading;
Diagnosis Diagnose(CommandRunner& runner, std::string_view desiredPods, PodReading& reading,
                   const AgentSettings& settings = {});

// The part of the agent a judgement is about.
enum class AgentPart { kWhole, kNodeAgent, kClusterAgent };

// The block as printed: a heading between separators, then one "  - WHAT: HINT" finding each,
// wrapped as FindingLine wraps it.
std::string FormatDiagnosis(const Diagnosis& diagnosis);

// One finding, "  - WHAT: HINT" (": HINT" left out when empty), wrapped at a word to 80 columns,
// its further lines indented by four spaces; a command that begins with one of commandStarts
// (how the printed commands begin, PrintedCommand) stays whole on one line, up to " shows ",
// ", " or the end.
std::string FindingLine(std::string_view what, std::string_view hint,
                        const std::vector<std::string>& commandStarts = {});

// Lines as the data check gives them, wrapped the same way: a finding ("  - ...") as
// FindingLine wraps it, a "[WARN] " line with further lines indented by two spaces; commands
// that begin with kubectl stay whole.
std::string WrappedFindings(std::string_view lines, const std::string& kubectl);

// Whether kubectl may be given the name: a pod's must be a DNS-1123 subdomain (lower-case letters,
// digits, "-" and ".", at most 253 bytes), a container's a DNS-1123 label (no ".", at most 63).
// Each dot-separated part begins and ends with a letter or digit.
bool IsPodName(std::string_view name);
bool IsContainerName(std::string_view name);

// The known failures a log shows, each with the last line that shows it, in table order.
struct LogMatch {
  std::string line;  // as shown: control characters escaped, cut to 200 bytes around the match
  std::string_view hint;
};
std::vector<LogMatch> MatchLog(std::string_view log);

}  // namespace installer
