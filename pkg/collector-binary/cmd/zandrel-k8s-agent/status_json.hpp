#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/token_status.hpp"

namespace app {

// The status as one object, for --status -o json and -o yaml: the exit status, the readings,
// the data flow of the pods read, the findings when not ready, the error when the check failed
// or could not diagnose; the token's expiry and where it was read, whose findings join the
// diagnosis's. A part not given is null (the lists: empty).
nlohmann::json StatusObject(int status, const std::string& error,
                            const installer::StatusReading* reading,
                            const installer::DataFlow* flow, const installer::Diagnosis* diagnosis,
                            const installer::Result<installer::InstalledAgent>* installed = nullptr,
                            const installer::TokenStatus* token = nullptr);

// The forms of the object -o gives; kNone is the report for people.
enum class StatusFormat { kNone, kJson, kYaml };
StatusFormat StatusFormatNamed(const std::string& name);

// The object as the format writes it, ending in a newline.
std::string StatusText(const nlohmann::json& object, StatusFormat format);

}  // namespace app
