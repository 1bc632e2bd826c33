#include "installer/kubernetes/diagnosis.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/diagnosis_rules.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/pod_reading.hpp"

namespace installer {
namespace {

// Whether kubectl printed its own message about a failed run: only when it exited with an error.
bool KubectlSaidWhy(const Error& error) { return error.message.starts_with("exit status "); }

// The finding of a read that failed, or nothing when it was read; lines kubectl printed in
// another form are counted.
template <typename Item>
const std::vector<Item>* Listed(const Result<Listing<Item>>& listing, const char* what,
                                std::vector<Finding>& findings) {
  if (!listing) {
    findings.push_back(
        {std::string("could not list ") + what + " (" + listing.error().message + ")",
         KubectlSaidWhy(listing.error()) ? "kubectl's message is above" : ""});
    return nullptr;
  }
  if (listing->unreadable > 0)
    findings.push_back({"could not read " +
                            Plural(static_cast<long long>(listing->unreadable), "line", "lines") +
                            " of the list of " + what,
                        "kubectl did not print the fields asked for"});
  return &listing->items;
}

// What the per-node agent tolerates, read only when some node may get no agent: null when not
// read, when what the manifest gives it counts.
std::optional<std::string> Tolerations(CommandRunner& runner, const std::vector<NodeTaints>& nodes,
                                       std::string_view desiredPods,
                                       const std::vector<AgentPod>* pods) {
  const AgentPod* pod = TolerationsPod(nodes, desiredPods, pods);
  if (!pod) return std::nullopt;
  auto answer = runner.RunCommand("kubectl", {"get", "pod", pod->name, "-n", kAgentNamespace, "-o",
                                              "jsonpath={.spec.tolerations}"});
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace

Diagnosis Diagnose(CommandRunner& runner, std::string_view desiredPods,
                   const AgentSettings& settings) {
  PodReading reading;
  return Diagnose(runner, desiredPods, reading, settings);
}

Diagnosis Diagnose(CommandRunner& runner, std::string_view desiredPods, PodReading& reading,
                   const AgentSettings& settings) {
  Diagnosis diagnosis;
  diagnosis.kubectl = PrintedCommand("kubectl", runner.Printed());

  const Result<Listing<AgentPod>>& podListing = reading.Pods(runner);
  const std::vector<AgentPod>* pods = Listed(podListing, "the agent's pods", diagnosis.findings);
  if (!podListing) {
    diagnosis.podsUnread = podListing.error().message;
  } else if (pods->empty() && podListing->unreadable > 0) {
    diagnosis.podsUnread = "kubectl did not print the fields asked for";
    pods = nullptr;
  }
  std::set<std::string> podNames;
  if (pods) {
    std::vector<std::optional<std::string>> logs;
    for (const LogToRead& wanted : LogsToRead(*pods)) {
      std::vector<std::string> args = {"logs",           "-n",       kAgentNamespace, "-c",
                                       wanted.container, "--tail=50"};
      if (wanted.previous) args.push_back("--previous");
      args.insert(args.end(), {"--", wanted.pod});
      // A log that cannot be read leaves the pod's own finding; kubectl's message is on stderr.
      auto log = runner.RunCommand("kubectl", args);
      logs.push_back(log ? std::optional<std::string>(runner.Redacted(*log)) : std::nullopt);
    }
    DiagnosePods(*pods, logs, diagnosis, settings);
    podNames = PodNames(*pods, AgentPart::kWhole);
  }

  const Result<Listing<WarningEvent>>& eventListing = reading.Events(runner);
  const std::vector<WarningEvent>* events =
      Listed(eventListing, "the warning events", diagnosis.findings);
  if (events) DiagnoseEvents(*events, pods ? &podNames : nullptr, diagnosis);
  // A known failure in a log counts as well; DiagnosePods has set the flag for those.
  diagnosis.definiteFailure =
      diagnosis.definiteFailure || ShowsDefiniteFailure(pods, events, AgentPart::kWhole);

  // Only the count of nodes tells whether some get no agent, so the nodes are always read here;
  // a failure to read them only loses that finding.
  std::vector<Finding> ignored;
  Result<Listing<NodeTaints>> nodeListing = ReadNodes(runner);
  if (const auto* nodes = Listed(nodeListing, "the nodes", ignored))
    DiagnoseNodes(*nodes, desiredPods, Tolerations(runner, *nodes, desiredPods, pods), diagnosis);

  if (diagnosis.findings.empty())
    diagnosis.findings.push_back(
        {"no failing pod found", "the agent may still be starting; check again with --status"});
  return diagnosis;
}

}  // namespace installer
