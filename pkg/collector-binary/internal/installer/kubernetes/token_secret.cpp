/*
 * Reads the operator's token Secret with one kubectl run and turns the answer into a token or an
 * error that says how to mend it. TokenSecretArgs fixes the layout of the output and
 * ParseTokenSecret takes it apart line by line, so the two must change together. ReadTokenSecret
 * joins them and reports what it found without judging it. TokenFromSecret adds the judgement an
 * install needs: a missing Secret, a missing key and an empty value are each an error there.
 */
#include "installer/kubernetes/token_secret.hpp"

#include "installer/common/json_parse.hpp"
#include "installer/common/printed_command.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/base64.hpp"
#include "text/display.hpp"
#include "text/shell_word.hpp"
#include "text/strings.hpp"

namespace installer {
std::vector<std::string> TokenSecretArgs(std::string_view name) {
  return {"get",
          "secret",
          std::string(name),
          "-n",
          kAgentNamespace,
          "--ignore-not-found",
          "-o",
          "jsonpath={.metadata.name}{\"\\n\"}{.data}{\"\\n\"}{.metadata.creationTimestamp} "
          "{.metadata.managedFields[*].time}"};
}

// Each TakeLine moves printed on to the next line, so the three calls must stay in the order of
// the template: name, data, times.
TokenSecretSeen ParseTokenSecret(std::string_view printed, std::string_view key) {
  TokenSecretSeen seen;
  if (text::TrimSpace(TakeLine(printed)).empty()) return seen;
  seen.found = true;
  // A Secret without data prints a blank line here. That gives no JSON object, so the Secret
  // counts as found but without a value.
  nlohmann::json data = ParseJson(text::TrimSpace(TakeLine(printed)));
  if (data.is_object())
    if (auto it = data.find(std::string(key)); it != data.end() && it->is_string())
      seen.value = text::Base64Decode(it->get<std::string>(), text::Base64Alphabet::kStandard);
  // RFC 3339 times in UTC with "Z", as the server writes them, sort as text.
  for (std::string_view times = TakeLine(printed); !times.empty();) {
    // The last time has no space after it, so end is capped at what is left. For two times of 20
    // characters the first pass removes 21 and the second the remaining 20, which ends the loop.
    const size_t end = std::min(times.find(' '), times.size());
    if (times.substr(0, end) > seen.changedAt) seen.changedAt = std::string(times.substr(0, end));
    times.remove_prefix(std::min(end + 1, times.size()));
  }
  return seen;
}

// The error is passed on unaltered, because IsForbidden looks for kubectl's own wording in it.
Result<TokenSecretSeen> ReadTokenSecret(CommandRunner& runner, const TokenSecretRef& ref) {
  auto printed = runner.RunCommand("kubectl", TokenSecretArgs(ref.name));
  if (!printed) return std::unexpected(printed.error());
  return ParseTokenSecret(*printed, ref.key);
}

bool IsForbidden(std::string_view message) {
  return message.find("(Forbidden)") != std::string_view::npos ||
         message.find(" is forbidden: ") != std::string_view::npos;
}

Result<std::string> TokenFromSecret(CommandRunner& runner, const TokenSecretRef& ref,
                                    const NamespaceSeen& namespaceSeen) {
  const std::string kubectl = PrintedCommand("kubectl", runner.Printed());
  // Quoted for the shell, since these names go into commands that the operator pastes.
  const std::string name = text::ShellWord(ref.name), key = text::ShellWord(ref.key);
  // From a file, so that the token stands in no command line and no shell history.
  const std::string create = kubectl + " create secret generic " + name + " -n " + kAgentNamespace +
                             " --from-file=" + key + "=FILE";
  // Checked before the read, which could only report the Secret as not found and would lead to a
  // hint that fails without the namespace.
  if (namespaceSeen.Missing())
    return Fail("Secret " + name + " not found: the namespace " + kAgentNamespace +
                " does not exist, and it must, with the Secret in it, before the install" +
                "\n  Hint: " + kubectl + " create namespace " + kAgentNamespace + "; " + create +
                "; then run again");
  auto seen = ReadTokenSecret(runner, ref);
  if (!seen)
    return Fail("cannot read the token Secret " + name + ": " + Shown(seen.error().message));
  if (!seen->found)
    return Fail("Secret " + name + " not found in the namespace " + kAgentNamespace +
                "\n  Hint: " + create + "; then run again");
  if (!seen->value)
    return Fail("Secret " + name + " has no key " + key + "\n  Hint: " + kubectl + " edit secret " +
                name + " -n " + kAgentNamespace + ", or give --token-secret " + name +
                ":KEY with the key that holds the token");
  if (seen->value->empty())
    return Fail("Secret " + name + " holds an empty " + key +
                ": the gateway refuses an empty token");
  return std::move(*seen->value);
}

}  // namespace installer
