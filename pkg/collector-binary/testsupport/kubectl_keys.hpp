#pragma once

#include <string>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"
#include "installer/kubernetes/early_stop.hpp"
#include "installer/kubernetes/installed_agent.hpp"
// The keys below are made at start-up from the agent's names: defined here before them, those
// names are made first in every file that includes this one.
#include "installer/kubernetes/installer.hpp"

namespace testsupport {

// The FakeRunner keys of the kubectl runs a deployment makes.
inline const std::string kContextQuery = "kubectl config current-context";
// Before a first install's apply: which of the agent's cluster-wide objects are there.
inline const std::string kClusterObjectsRead =
    "kubectl get clusterrole/zdr-k8s-agent clusterrolebinding/zdr-k8s-agent --ignore-not-found -o "
    "name";
// The readiness of each workload, read in one run per attempt.
inline const std::string kDaemonSetQuery =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent -o "
    "jsonpath={.metadata.generation} {.status.observedGeneration} "
    "{.status.desiredNumberScheduled} {.status.updatedNumberScheduled} {.status.numberReady}";
inline const std::string kDeploymentQuery =
    "kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent -o "
    "jsonpath={.metadata.generation} {.status.observedGeneration} {.status.updatedReplicas} "
    "{.status.readyReplicas}";
// The same fields followed by one watch per workload, a line per change.
inline const std::string kDaemonSetWatch =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent --watch -o "
    "jsonpath={.metadata.generation} {.status.observedGeneration} "
    "{.status.desiredNumberScheduled} {.status.updatedNumberScheduled} {.status.numberReady}"
    "{\"\\n\"}";
inline const std::string kDeploymentWatch =
    "kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent --watch -o "
    "jsonpath={.metadata.generation} {.status.observedGeneration} {.status.updatedReplicas} "
    "{.status.readyReplicas}{\"\\n\"}";
// Whether the DaemonSet exists, asked by the status check when its readiness cannot be read.
inline const std::string kDaemonSetExists =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent --ignore-not-found -o name";
// The compact reads of the pods, the warning events and the nodes (diagnosis, status report).
inline std::string KubectlKey(const std::vector<std::string>& args) {
  std::string key = "kubectl";
  for (const std::string& arg : args) key += " " + arg;
  return key;
}
inline const std::string kPodsRead = KubectlKey(installer::AgentPodsArgs());
// What the installed agent recorded: its annotations and its container's environment.
inline const std::string kInstalledAgentRead = KubectlKey(installer::InstalledAgentArgs());
inline const std::string kWarningEvents = KubectlKey(installer::WarningEventsArgs());
inline const std::string kNodesRead = KubectlKey(installer::NodesArgs());
// A workload's generation and managed fields, whose entry of the apply gives its time.
inline std::string AppliedRead(bool clusterAgent) {
  return KubectlKey(installer::AppliedArgs(clusterAgent ? installer::AgentPart::kClusterAgent
                                                        : installer::AgentPart::kNodeAgent));
}
// What a pod tolerates, read when some node has a taint that keeps pods away.
inline std::string TolerationsRead(const std::string& pod) {
  return "kubectl get pod " + pod + " -n zandrel-collector-agent -o jsonpath={.spec.tolerations}";
}
inline const std::string kDaemonSetListing =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent";
inline const std::string kDeploymentListing =
    "kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent";
inline const std::string kPodListing =
    "kubectl get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) "
    "-o wide";

// The data check: the agent's pods in one line each, a pod's own metrics through the API
// server's proxy (captured with its standard error, so recorded with "& " in front), and its
// recent log.
inline const std::string kAgentPodLines =
    "kubectl get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) "
    "-o jsonpath={range .items[*]}{.metadata.name}{\"\\t\"}{.spec.nodeName}{\"\\t\"}"
    "{.metadata.labels.app}{\"\\t\"}{.status.phase}{\"\\t\"}{.metadata.deletionTimestamp}"
    "{\"\\t\"}{.status.conditions[?(@.type==\"Ready\")].status}{\"\\n\"}{end}";
inline std::string MetricsRead(const std::string& pod) {
  return "kubectl get --raw /api/v1/namespaces/zandrel-collector-agent/pods/" + pod +
         ":8888/proxy/metrics";
}
inline std::string LogRead(const std::string& pod, const std::string& container) {
  return "kubectl logs -n zandrel-collector-agent -c " + container + " --tail=50 -- " + pod;
}

}  // namespace testsupport
