/*
 * Builds the messages for a deploy or uninstall that is cut short, and the one for a deploy that
 * could not be confirmed. The functions that take a target pick the follow-up command fitting how
 * far the run got, have Command spell it, and hand Wrapped both the sentence and the commands in
 * it. Nothing is stored or printed here: the caller gets a string.
 */
#include "installer/kubernetes/interrupt_lines.hpp"

#include <vector>

#include "installer/common/printed_command.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/wrap.hpp"

namespace installer {
namespace {

constexpr size_t kColumns = 80;

// No space is put between mode and the options, so the text from TargetOptions has to bring its
// own leading one.
std::string Command(const char* mode, const PrintedTarget& target) {
  return std::string("zandrel-k8s-agent ") + mode + TargetOptions(target);
}

std::string Wrapped(const std::string& text, const std::vector<std::string>& commands = {}) {
  return text::Wrap(text, kColumns, "  ", commands);
}

}  // namespace

// Pass true only while the namespace's delete is registered to run on a signal, since the text
// promises that removal; RunPreflight goes back to false when it withdraws the delete.
std::string InterruptedBeforeApply(bool namespaceRemoved) {
  return Wrapped(std::string("[WARN] Interrupted before anything was applied") +
                 (namespaceRemoved ? std::string("; the namespace ") + kAgentNamespace +
                                         " the pre-flight made is removed again"
                                   : ""));
}

std::string InterruptedDuringApply(const PrintedTarget& target) {
  // One string serves both the sentence and the list, so the command to keep whole is spelled
  // exactly as in the text.
  const std::string uninstall = Command("--uninstall", target);
  return Wrapped(
      "[WARN] Interrupted: the agent may be partly installed; remove it with: " + uninstall,
      {uninstall});
}

std::string InterruptedRollingOut(const PrintedTarget& target) {
  const std::string status = Command("--status", target);
  const std::string uninstall = Command("--uninstall", target);
  return Wrapped("[WARN] Interrupted: the agent is applied and still rolling out: check it with " +
                     status + ", or remove it with " + uninstall,
                 {status, uninstall});
}

std::string InterruptedAfterReady(const PrintedTarget& target) {
  const std::string status = Command("--status", target);
  return Wrapped(
      "[WARN] Interrupted: the agent is applied and ready; the data check did not finish: "
      "check it with " +
          status,
      {status});
}

std::string InterruptedUninstall(const PrintedTarget& target) {
  const std::string uninstall = Command("--uninstall", target);
  return Wrapped("[WARN] Interrupted: the agent may be partly removed: run " + uninstall + " again",
                 {uninstall});
}

std::string UnconfirmedLine(const PrintedTarget& target) {
  const std::string status = Command("--status", target);
  return Wrapped(
      "[WARN] Agent applied; no running agent pod could be read to confirm it: check again "
      "with " +
          status,
      {status});
}

}  // namespace installer
