#pragma once

#include <string>

namespace testsupport {

// The status report as an operator sees it, around what the three listings printed (each
// given with its line ends).
std::string ExpectedStatusReport(const std::string& daemonSetListing,
                                 const std::string& deploymentListing,
                                 const std::string& podListing);

// The diagnosis block around its finding lines (each "  - WHAT: HINT", wrapped, with its line
// end).
std::string ExpectedDiagnosis(const std::string& findings);

// The finding for the crash-looping agent pod of the test fixtures, wrapped at 80 columns with
// its command whole, and its line end.
extern const std::string kCrashLoopFinding;

}  // namespace testsupport
