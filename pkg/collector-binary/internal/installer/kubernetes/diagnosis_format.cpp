/*
 * Runs the diagnosis, prints its findings as one framed text block and then reduces it to an
 * outcome, so the findings are shown whichever state is returned.
 */
#include <string>

#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installer.hpp"

namespace installer {

std::string FormatDiagnosis(const Diagnosis& diagnosis) {
  const std::string separator(kSeparator);
  std::string block = "\n" + separator + "\nDiagnosis\n" + separator + "\n\n";
  for (const Finding& finding : diagnosis.findings)
    block += "  - " + finding.what + (finding.hint.empty() ? "" : ": " + finding.hint) + "\n";
  return block + "\n";
}

Outcome KubernetesInstaller::printDiagnosis(const std::string& desiredPods, PodReading& reading,
                                            const AgentSettings& settings) {
  Diagnosis diagnosis = Diagnose(platform_.runner, desiredPods, reading, settings);
  platform_.out.Out(FormatDiagnosis(diagnosis));
  // A failure found elsewhere says more than the pods that could not be read.
  if (diagnosis.definiteFailure) return {AgentState::kNotRunning, ""};
  if (!diagnosis.podsUnread.empty()) return {AgentState::kUnread, diagnosis.podsUnread};
  // Neither a definite failure nor an unread pod list: the default outcome, even when the block
  // listed findings such as untolerated taints.
  return {};
}

}  // namespace installer
