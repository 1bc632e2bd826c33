/*
 * Turns findings into terminal text of at most 80 columns where words allow, and prints the
 * agent's diagnosis. Text to be wrapped first has its kubectl commands picked out, so that the
 * wrapping keeps each on one line for copying. The installer's method runs the diagnosis, prints
 * the whole block, and only then reduces it to an outcome for its caller.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/wrap.hpp"

namespace installer {
namespace {

constexpr size_t kColumns = 80;

// The commands in text that begin with one of starts, each up to " shows ", ", " or the end.
std::vector<std::string> CommandsIn(std::string_view text, const std::vector<std::string>& starts) {
  std::vector<std::string> commands;
  for (const std::string& start : starts) {
    // An empty start would match at every position and make each suffix of the text a command.
    if (start.empty()) continue;
    for (size_t at = text.find(start); at != std::string_view::npos;
         at = text.find(start, at + 1)) {
      // npos is the largest size_t, so min picks the nearer end mark, or npos when there is
      // neither: "run kubectl get pods, then wait" gives "kubectl get pods".
      const size_t end = std::min(text.find(" shows ", at), text.find(", ", at));
      commands.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    }
  }
  return commands;
}

}  // namespace

std::string FindingLine(std::string_view what, std::string_view hint,
                        const std::vector<std::string>& commandStarts) {
  std::string text(what);
  if (!hint.empty()) text += ": " + std::string(hint);
  return text::WrapAfter("  - ", text, kColumns, CommandsIn(text, commandStarts));
}

std::string WrappedFindings(std::string_view lines, const std::string& kubectl) {
  std::string wrapped;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever.
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    // The four-byte prefix is cut because FindingLine puts it back.
    if (line.starts_with("  - "))
      wrapped += FindingLine(line.substr(4), "", {kubectl});
    else if (line.starts_with("[WARN] "))
      wrapped += text::Wrap(line, kColumns, "  ", CommandsIn(line, {kubectl}));
    else
      wrapped += std::string(line) + "\n";
  }
  return wrapped;
}

std::string FormatDiagnosis(const Diagnosis& diagnosis) {
  const std::string separator(kSeparator);
  std::string block = "\n" + separator + "\nDiagnosis\n" + separator + "\n\n";
  for (const Finding& finding : diagnosis.findings)
    block += FindingLine(finding.what, finding.hint, {diagnosis.kubectl});
  return block + "\n";
}

// Findings that are not definite are still printed, but leave the default Outcome.
Outcome KubernetesInstaller::printDiagnosis(const std::string& desiredPods, PodReading& reading,
                                            const AgentSettings& settings) {
  Diagnosis diagnosis = Diagnose(platform_.runner, desiredPods, reading, settings);
  platform_.out.Out(FormatDiagnosis(diagnosis));
  // A failure found elsewhere says more than the pods that could not be read.
  if (diagnosis.definiteFailure) return {AgentState::kNotRunning, ""};
  if (!diagnosis.podsUnread.empty()) return {AgentState::kUnread, diagnosis.podsUnread};
  return {};
}

}  // namespace installer
