#pragma once

#include <string>

#include "installer/common/command.hpp"

namespace installer {

// What a signal that ends the run leaves, said in the handler's last words: one message per
// phase of the run, each made before its phase starts (a handler cannot make one), wrapped at
// 80 columns with every command to paste on one line, and ending in a line end.

// Before the apply: nothing is in the cluster, save a namespace the pre-flight made, which the
// handler removes (namespaceRemoved).
std::string InterruptedBeforeApply(bool namespaceRemoved);
// While kubectl applies: any part of the agent may be there.
std::string InterruptedDuringApply(const PrintedTarget& target);
// Applied, while the wait follows the rollout.
std::string InterruptedRollingOut(const PrintedTarget& target);
// Applied and ready; the data check or the report had not finished.
std::string InterruptedAfterReady(const PrintedTarget& target);
// While --uninstall removes the agent.
std::string InterruptedUninstall(const PrintedTarget& target);
// The last words of a deploy whose rollout was ready but whose data check found no running
// agent pod to read.
std::string UnconfirmedLine(const PrintedTarget& target);

}  // namespace installer
