#pragma once

#include <string>

#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/token_status.hpp"

namespace app {

// The status as one JSON object, for --status -o json: the exit status, the readings, the data
// flow of the pods read, the findings when not ready, the error when the check failed or could
// not diagnose; the token's expiry and where it was read, whose findings join the diagnosis's. A
// part not given is null (the lists: empty).
std::string StatusJson(int status, const std::string& error,
                       const installer::StatusReading* reading, const installer::DataFlow* flow,
                       const installer::Diagnosis* diagnosis,
                       const installer::Result<installer::InstalledAgent>* installed = nullptr,
                       const installer::TokenStatus* token = nullptr);

}  // namespace app
