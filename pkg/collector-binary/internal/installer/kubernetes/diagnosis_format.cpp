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

}  // namespace installer
