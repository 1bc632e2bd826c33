#pragma once

#include <string>

#include "testsupport/fakes.hpp"

namespace testsupport {

// What kubectl prints for the tool's compact reads of the pods, the warning events and the nodes,
// given the JSON list the API server answers: names and times as they are, free text quoted as
// Go quotes it, numbers in their JSON spelling, lists and maps as JSON, absent fields as nothing.
// Every waiting message is printed, also those the pod read's template leaves out. Tests keep
// their fixtures as whole lists and hand the fakes these lines.
std::string PodLines(const std::string& list);
std::string EventLines(const std::string& list);
std::string NodeLines(const std::string& list);

// Scripts the three reads from whole lists, and the read of what each listed pod tolerates.
void ScriptLists(FakeRunner& runner, const std::string& pods, const std::string& events,
                 const std::string& nodes);

}  // namespace testsupport
