#include "installer/kubernetes/preflight.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "installer/common/cluster_reach.hpp"
#include "installer/common/cluster_target.hpp"
#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/interrupt_lines.hpp"
#include "installer/kubernetes/known_failures.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// Text from the cluster is cut to this many bytes on screen, as in the diagnosis.
constexpr const char* kFargateLabel = "eks.amazonaws.com/compute-type=fargate";

// A hint line stays under 400 bytes: two short slots, or one reason.
constexpr size_t kShownSlotBytes = 120;
constexpr size_t kShownReasonBytes = 300;
// A refusal is shown whole up to this size, and cut at kRefusalCut beyond.
constexpr size_t kWholeRefusal = 2063;
constexpr size_t kRefusalCut = 2000;
// Lines of each kind of finding shown before the rest are only counted.
constexpr size_t kMostFindingLines = 10;
constexpr size_t kNamedNodes = 5;

std::string ShownRefusal(std::string_view text) {
  return text::ShowSafely(text, text.size() <= kWholeRefusal ? kWholeRefusal : kRefusalCut);
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::string_view line = text::TrimSpace(TakeLine(text));
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// How the API server's namespace lifecycle refuses content for a namespace being deleted:
// "unable to create new content in namespace NAME because it is being terminated".
constexpr std::string_view kTerminatingBefore = "unable to create new content in namespace ";
constexpr std::string_view kTerminatingAfter = "because it is being terminated";
constexpr std::chrono::seconds kNamespaceReadEvery{2};

// The text after marker up to the first of the stop bytes, or "".
std::string_view After(std::string_view text, std::string_view marker, std::string_view stops) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return "";
  text.remove_prefix(at + marker.size());
  return text.substr(0, text.find_first_of(stops));
}

// The hint for a refusal, filled in one pass: what the server's message puts in a slot is never
// read again as a slot, and each is escaped and cut, so the line stays short whatever it says.
std::string HintFor(std::string_view message) {
  for (const RefusalHint& known : KnownRefusals()) {
    if (!ContainsText(message, known.needles)) continue;
    std::string_view verb = After(message, " cannot ", " ");
    std::string_view resource = After(message, " resource \"", "\"");
    std::string_view reason = After(message, "denied the request: ", "\n");
    if (reason.empty()) reason = After(message, "denied request: ", "\n");
    const std::string shownVerb = verb.empty() ? "create" : text::ShowSafely(verb, kShownSlotBytes);
    const std::string shownResource =
        resource.empty() ? "the agent's objects" : text::ShowSafely(resource, kShownSlotBytes);
    const std::string shownReason = text::ShowSafely(reason, kShownReasonBytes);
    return FillHint(known.hint,
                    {.verb = shownVerb, .resource = shownResource, .reason = shownReason});
  }
  return "";
}

void PrintFinding(Output& out, const std::string& what, std::string_view hint,
                  const std::vector<std::string>& commandStarts) {
  out.Out(FindingLine(what, hint, commandStarts));
}

PreflightSeen Skipped(Output& out, std::string_view why, PreflightSeen seen) {
  out.Out("[WARN] Pre-flight skipped: " + Shown(why) + "\n");
  seen.skipped = true;
  return seen;
}

// The level the namespace's pod-security.kubernetes.io/enforce label names, "" without one;
// nothing when the namespace does not exist or its labels cannot be read.
std::optional<std::string> EnforcedLevel(std::string_view answer) {
  answer = text::TrimSpace(answer);
  size_t tab = answer.find('\t');
  if (answer.empty() || tab == std::string_view::npos) return std::nullopt;
  std::string_view labels = answer.substr(tab + 1);
  labels = labels.substr(0, labels.find('\t'));  // the annotations follow
  if (labels.empty()) return "";
  if (labels.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json parsed = ParseJson(labels);
  if (!parsed.is_object()) return std::nullopt;
  auto level = parsed.find("pod-security.kubernetes.io/enforce");
  if (level == parsed.end()) return "";
  return level->is_string() ? std::optional<std::string>(level->get<std::string>()) : std::nullopt;
}

// The first line of a failed apply that is neither a warning, one of kubectl's log lines nor an
// object it applied: what kubectl or the server says is wrong; "" without one.
std::string Refusal(std::string_view output, const std::string& path) {
  for (std::string_view line : Lines(output)) {
    if (line.starts_with("Warning:") || IsKubectlLogLine(line) ||
        line.ends_with("(server dry run)") || line.ends_with(" serverside-applied"))
      continue;
    std::string message(line);
    // The file's path is a random private folder: it tells the operator nothing.
    text::ReplaceAll(message, "error when creating \"" + path + "\": ", "");
    return message;
  }
  return "";
}

// Whether a failed run says nothing of the manifest: kubectl itself could not reach the server
// or ran out of time, the server timed out, or it cannot make a dry run. An answer of the server
// that only holds such words (a webhook's message may hold any) is a refusal.
bool NoVerdict(std::string_view message, const Error& ended) {
  return UnreachableMessage(message) ||
         ended.message.find(" timed out after ") != std::string::npos ||
         message.starts_with("Error from server (Timeout): ") ||
         ContainsText(message, kDryRunCannotRun);
}

Error Refused(const std::string& message) {
  std::string hint = HintFor(message);
  return Error{"the cluster refuses the manifest: " + ShownRefusal(message) +
               (hint.empty() ? "" : "\n  Hint: " + hint)};
}

}  // namespace

Result<void> WaitForNamespaceGone(CommandRunner& runner, Output& out, Sleeper& sleeper) {
  out.Out(std::string("The namespace ") + kAgentNamespace +
          " is still being deleted: waiting for it to go (at most " +
          std::to_string(kNamespaceGoneLimit.count()) + "s)\n");
  const auto deadline = sleeper.Now() + kNamespaceGoneLimit;
  const std::vector<std::string> read = {"get", "namespace", kAgentNamespace, "--ignore-not-found",
                                         "-o",  "name"};
  bool dots = false;
  while (out.AllWritten()) {
    auto found = runner.RunCommand("kubectl", read);
    if (found && text::TrimSpace(*found).empty()) {
      if (dots) out.Out("\n");
      return {};
    }
    if (sleeper.Now() >= deadline) break;
    out.Out(".");
    dots = true;
    sleeper.SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(kNamespaceReadEvery,
                                                      deadline - sleeper.Now())));
  }
  if (dots) out.Out("\n");
  return Fail(std::string("the namespace ") + kAgentNamespace + " is still being deleted after " +
              std::to_string(kNamespaceGoneLimit.count()) + "s: run again once it is gone");
}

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
                                   const std::string& namespacePath,
                                   const NamespaceSeen& namespaceSeen) {
  PreflightSeen seen;
  out.Out("Checking the cluster before applying...\n");

  // A server-side dry run keeps nothing, so on a first install the namespaced objects would
  // all fail for want of their namespace. Its labels say which PodSecurity level it enforces.
  auto listed = namespaceSeen.fields ? Result<std::string>(*namespaceSeen.fields)
                                     : runner.RunCommand("kubectl", NamespaceFieldsArgs());
  if (!listed) {
    return Skipped(out, listed.error().message, seen);
  }
  const std::optional<std::string> enforced = EnforcedLevel(*listed);
  bool created = false;
  if (text::TrimSpace(*listed).empty()) {
    CombinedRun made = runner.RunCommandCombined("kubectl", ApplyArgs(namespacePath));
    if (!made.ended) {
      const std::string said = runner.Redacted(made.output);
      std::vector<std::string_view> lines = Lines(said);
      const std::string message = Refusal(said, namespacePath);
      if (message.empty() || NoVerdict(message, made.ended.error()))
        return Skipped(out, lines.empty() ? made.ended.error().message : lines.front(), seen);
      return std::unexpected(Refused(message));
    }
    created = true;
    seen.createdNamespace = true;
  }
  // The namespace this pre-flight made goes again should a signal end the run before the apply.
  const std::vector<std::string> deleteNamespace = {"delete", "namespace", kAgentNamespace,
                                                    "--ignore-not-found", "--wait=false"};
  if (created) {
    runner.OnSignalRun("kubectl", deleteNamespace);
    runner.OnSignalSay(InterruptedBeforeApply(true));
  }
  struct Withdrawn {
    CommandRunner& runner;
    bool armed;
    ~Withdrawn() {
      if (!armed) return;
      runner.OnSignalRun("kubectl", {});
      runner.OnSignalSay(InterruptedBeforeApply(false));
    }
  } withdrawn{runner, created};

  CombinedRun dry = runner.RunListingCombined("kubectl", ApplyArgs(manifestPath, /*dryRun=*/true));
  std::vector<std::string> warnings;
  const std::string said = runner.Redacted(dry.output);
  for (std::string_view line : Lines(said))
    if (line.starts_with("Warning: would violate PodSecurity"))
      warnings.emplace_back(line.substr(9));
  const std::string message = Refusal(said, manifestPath);
  // Warnings alone are no refusal, however many there are; the apply says what is wrong.
  if (!dry.ended && message.empty()) {
    return Skipped(out, dry.ended.error().message, seen);
  }
  if (!dry.ended) {
    if (NoVerdict(message, dry.ended.error())) return Skipped(out, message, seen);
    // The namespace lifecycle's refusal (its cause NamespaceTerminating): no other check has
    // run, and the agent's own namespace is waited for, as it is only on its way out.
    if (std::string_view terminating = After(message, kTerminatingBefore, " ");
        !terminating.empty() && ContainsText(message, kTerminatingAfter)) {
      if (terminating == kAgentNamespace && !created) {
        seen.namespaceTerminating = true;
        return seen;
      }
      return Fail("the cluster refuses the manifest: the namespace " + Shown(terminating) +
                  " is still being deleted");
    }
    if (created) (void)runner.RunCommandCombined("kubectl", deleteNamespace);
    return std::unexpected(Refused(message));
  }

  const std::string kubectl = PrintedCommand("kubectl", runner.Printed());
  for (size_t i = 0; i < warnings.size(); ++i) {
    const std::string& warning = warnings[i];
    // Workloads are only warned about: the pods are refused at their creation, and only by the
    // level the namespace enforces, which may be laxer than the level that warned.
    const bool onlyWarned = enforced && (enforced->empty() || *enforced == "privileged");
    if (!onlyWarned) seen.podSecurityWarned = true;
    if (i >= kMostFindingLines) continue;
    if (onlyWarned)
      out.Out(FindingLine("the namespace's PodSecurity level " +
                              Shown(After(warning, "PodSecurity \"", ":\"")) +
                              " warns about the agent's host access",
                          ""));
    else
      PrintFinding(out, Shown(warning), FillHint(kPodSecurityHint, {.kubectl = kubectl}),
                   {kubectl});
  }
  if (warnings.size() > kMostFindingLines)
    out.Out("  - (and " + std::to_string(warnings.size() - kMostFindingLines) +
            " more PodSecurity findings)\n");

  if (auto groups = runner.RunCommand("kubectl", {"api-versions"})) {
    for (std::string_view line : Lines(*groups))
      if (line.starts_with("security.openshift.io/")) {
        PrintFinding(out, "the cluster enforces security context constraints",
                     "the agent's service account needs the privileged one: " +
                         PrintedCommand("oc", runner.Printed()) +
                         " adm policy add-scc-to-user privileged -z " + kNodeAgentName + " -n " +
                         kAgentNamespace + ", or with kubectl alone: " + kubectl +
                         " create clusterrolebinding " + kNodeAgentName +
                         "-scc --clusterrole=system:openshift:scc:privileged "
                         "--serviceaccount=" +
                         kAgentNamespace + ":" + kNodeAgentName,
                     {PrintedCommand("oc", runner.Printed()), kubectl});
        break;
      }
  }

  // A listing of every node: the larger bound.
  if (auto nodes =
          runner.RunListing("kubectl", {"get", "nodes", "-l", kFargateLabel, "-o", "name"})) {
    // One line however many there are: their count and the first few names.
    std::string names;
    size_t count = 0;
    for (std::string_view line : Lines(*nodes)) {
      if (line.starts_with("node/")) line.remove_prefix(5);
      if (++count <= kNamedNodes) names += (names.empty() ? "" : ", ") + Shown(line);
    }
    if (count > kNamedNodes) names += ", ...";
    if (count > 0)
      out.Out(FindingLine(std::to_string(count) + (count == 1 ? " node" : " nodes") + " labelled " +
                              kFargateLabel + (count == 1 ? " gets" : " get") +
                              " no per-node agent",
                          names));
  }
  return seen;
}

}  // namespace installer
