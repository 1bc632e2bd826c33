#include "installer/kubernetes/preflight.hpp"

#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/known_failures.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Text from the cluster is cut to this many bytes on screen, as in the diagnosis.
constexpr size_t kShownBytes = 200;
constexpr const char* kFargateLabel = "eks.amazonaws.com/compute-type=fargate";

std::string Shown(std::string_view text) { return text::ShowSafely(text, kShownBytes); }

bool ContainsAny(std::string_view text, std::string_view needles) {
  while (!needles.empty()) {
    size_t bar = needles.find('|');
    std::string_view needle = needles.substr(0, bar);
    if (!needle.empty() && text.find(needle) != std::string_view::npos) return true;
    if (bar == std::string_view::npos) break;
    needles.remove_prefix(bar + 1);
  }
  return false;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text::TrimSpace(text.substr(0, newline));
    if (!line.empty()) lines.push_back(line);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return lines;
}

// The text after marker up to the first of the stop bytes, or "".
std::string_view After(std::string_view text, std::string_view marker, std::string_view stops) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return "";
  text.remove_prefix(at + marker.size());
  return text.substr(0, text.find_first_of(stops));
}

std::string HintFor(std::string_view message) {
  for (const RefusalHint& known : KnownRefusals()) {
    if (!ContainsAny(message, known.needles)) continue;
    std::string hint(known.hint);
    std::string_view verb = After(message, " cannot ", " ");
    std::string_view resource = After(message, " resource \"", "\"");
    std::string_view reason = After(message, "denied the request: ", "\n");
    if (reason.empty()) reason = After(message, "denied request: ", "\n");
    text::ReplaceAll(hint, "{verb}", verb.empty() ? "create" : std::string(verb));
    text::ReplaceAll(hint, "{resource}",
                     resource.empty() ? "the agent's objects" : std::string(resource));
    text::ReplaceAll(hint, "{reason}", Shown(reason));
    return hint;
  }
  return "";
}

void PrintFinding(Output& out, const std::string& what, std::string_view hint) {
  out.Out("  - " + what + ": " + std::string(hint) + "\n");
}

PreflightSeen Skipped(Output& out, std::string_view why, PreflightSeen seen) {
  out.Out("[WARN] Pre-flight skipped: " + Shown(why) + "\n");
  seen.skipped = true;
  return seen;
}

}  // namespace

std::string NamespaceDocument(std::string_view manifest) {
  std::string_view rest = manifest;
  while (!rest.empty()) {
    size_t end = rest.find("\n---");
    std::string_view document = rest.substr(0, end);
    if (document.find("\nkind: Namespace\n") != std::string_view::npos ||
        document.starts_with("kind: Namespace\n"))
      return std::string(text::TrimSpace(document)) + "\n";
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 4);
  }
  return "";
}

Result<PreflightSeen> RunPreflight(CommandRunner& runner, Output& out,
                                   const std::string& manifestPath,
                                   const std::string& namespacePath) {
  PreflightSeen seen;
  out.Out("Checking the cluster before applying...\n");

  // A server-side dry run keeps nothing, so on a first install the namespaced objects would
  // all fail for want of their namespace.
  auto listed = runner.RunCommand(
      "kubectl", {"get", "namespace", kAgentNamespace, "--ignore-not-found", "-o", "name"});
  if (!listed) {
    return Skipped(out, listed.error().message, seen);
  }
  bool created = false;
  if (text::TrimSpace(*listed).empty()) {
    CombinedRun made = runner.RunCommandCombined("kubectl", {"apply", "-f", namespacePath});
    if (!made.ended) {
      std::vector<std::string_view> lines = Lines(made.output);
      return Skipped(out, lines.empty() ? made.ended.error().message : lines.front(), seen);
    }
    created = true;
    seen.createdNamespace = true;
  }

  CombinedRun dry =
      runner.RunCommandCombined("kubectl", {"apply", "--dry-run=server", "-f", manifestPath});
  std::vector<std::string> warnings;
  std::string message;
  for (std::string_view line : Lines(dry.output)) {
    if (line.starts_with("Warning: would violate PodSecurity")) {
      warnings.emplace_back(line.substr(9));
    } else if (!line.starts_with("Warning:") && !line.ends_with("(server dry run)") &&
               message.empty()) {
      message = line;
    }
  }
  if (!dry.ended) {
    if (message.empty()) message = dry.ended.error().message;
    // The manifest's path is a random private folder: it tells the operator nothing.
    text::ReplaceAll(message, "error when creating \"" + manifestPath + "\": ", "");
    if (ContainsAny(message, kDryRunCannotRun) ||
        ContainsAny(dry.ended.error().message, " timed out after ")) {
      return Skipped(out, message, seen);
    }
    if (created)
      (void)runner.RunCommandCombined("kubectl", {"delete", "namespace", kAgentNamespace,
                                                  "--ignore-not-found", "--wait=false"});
    std::string hint = HintFor(message);
    return Fail("the cluster refuses the manifest: " + Shown(message) +
                (hint.empty() ? "" : "\n  Hint: " + hint));
  }

  for (const std::string& warning : warnings) {
    PrintFinding(out, Shown(warning), kPodSecurityHint);
    seen.podSecurityWarned = true;
  }

  if (auto groups = runner.RunCommand("kubectl", {"api-versions"})) {
    for (std::string_view line : Lines(*groups))
      if (line.starts_with("security.openshift.io/")) {
        PrintFinding(out, "the cluster enforces security context constraints",
                     std::string("the agent's service account needs the privileged one: oc adm "
                                 "policy add-scc-to-user privileged -z ") +
                         kNodeAgentName + " -n " + kAgentNamespace +
                         ", or with kubectl alone: kubectl create clusterrolebinding " +
                         kNodeAgentName +
                         "-scc --clusterrole=system:openshift:scc:privileged "
                         "--serviceaccount=" +
                         kAgentNamespace + ":" + kNodeAgentName);
        break;
      }
  }

  if (auto nodes =
          runner.RunCommand("kubectl", {"get", "nodes", "-l", kFargateLabel, "-o", "name"})) {
    std::string names;
    for (std::string_view line : Lines(*nodes)) {
      if (line.starts_with("node/")) line.remove_prefix(5);
      names += (names.empty() ? "" : ", ") + Shown(line);
    }
    if (!names.empty())
      PrintFinding(out, std::string("nodes labelled ") + kFargateLabel + ": " + names,
                   "they get no per-node agent: the DaemonSet keeps off them");
  }
  return seen;
}

}  // namespace installer
