#pragma once

#include <string>

namespace testsupport {

// The FakeRunner keys of the kubectl runs a deployment makes.
inline const std::string kContextQuery = "kubectl config current-context";
inline const std::string kReadyQuery =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent -o "
    "jsonpath={.status.numberReady}";
inline const std::string kDesiredQuery =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent -o "
    "jsonpath={.status.desiredNumberScheduled}";
inline const std::string kReplicasQuery =
    "kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent -o "
    "jsonpath={.status.readyReplicas}";
inline const std::string kDaemonSetListing =
    "kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent";
inline const std::string kDeploymentListing =
    "kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent";
inline const std::string kPodListing =
    "kubectl get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) "
    "-o wide";

}  // namespace testsupport
