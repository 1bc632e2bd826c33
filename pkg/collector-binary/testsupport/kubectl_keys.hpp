#pragma once

#include <string>
#include <vector>

#include "installer/kubernetes/cluster_reads.hpp"

namespace testsupport {

// The FakeRunner keys of the kubectl runs a deployment makes.
inline const std::string kContextQuery = "kubectl config current-context";
// The readiness of each workload, read in one run per attempt.
inline const std::string kDaemonSetQuery =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent -o "
    "jsonpath={.metadata.generation} {.status.observedGeneration} "
    "{.status.desiredNumberScheduled} {.status.updatedNumberScheduled} {.status.numberReady}";
inline const std::string kDeploymentQuery =
    "kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent -o "
    "jsonpath={.metadata.generation} {.status.observedGeneration} {.status.updatedReplicas} "
    "{.status.readyReplicas}";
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
inline const std::string kWarningEvents = KubectlKey(installer::WarningEventsArgs());
inline const std::string kNodesRead = KubectlKey(installer::NodesArgs());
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

}  // namespace testsupport
