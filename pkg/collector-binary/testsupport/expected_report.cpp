#include "testsupport/expected_report.hpp"

namespace testsupport {

std::string ExpectedStatusReport(const std::string& daemonSetListing,
                                 const std::string& deploymentListing,
                                 const std::string& podListing) {
  const std::string separator(50, '=');
  return "\n" + separator + "\nDeployment Status\n" + separator + "\n\n" +
         "DaemonSet (per-node kubeletstats/filelog):\n" + daemonSetListing + "\n" +
         "Deployment (cluster-level k8s_cluster/events/trivy):\n" + deploymentListing + "\n" +
         "All pods:\n" + podListing + "\n" + separator + "\nUseful Commands\n" + separator +
         "\n\n"
         "  View per-node agent pods:\n"
         "    kubectl get pods -n zandrel-collector-agent -l app=zdr-k8s-agent -o wide\n"
         "\n"
         "  View cluster-agent pod:\n"
         "    kubectl get pods -n zandrel-collector-agent -l app=zdr-k8s-cluster-agent\n"
         "\n"
         "  View logs:\n"
         "    kubectl logs -n zandrel-collector-agent -l app=zdr-k8s-agent --tail=100 -f\n"
         "    kubectl logs -n zandrel-collector-agent -l app=zdr-k8s-cluster-agent --tail=100 -f\n"
         "\n"
         "  Delete deployment:\n"
         "    zandrel-k8s-agent --uninstall\n"
         "    kubectl delete namespace zandrel-collector-agent\n"
         "    kubectl delete clusterrole,clusterrolebinding zdr-k8s-agent\n"
         "\n";
}

const std::string kCrashLoopFinding =
    "  - pod zdr-k8s-agent-7xk2p on node worker-1, container zdr-k8s-agent:\n"
    "    CrashLoopBackOff, restarted 6 times, last ended with Error (exit code 1);\n"
    "    last log line: \"Error: cannot start pipelines: failed to start \"otlphttp\"\n"
    "    exporter: unknown compression \"zstdx\"\": the collector keeps stopping soon\n"
    "    after it starts:\n"
    "    kubectl logs -n zandrel-collector-agent zdr-k8s-agent-7xk2p -c zdr-k8s-agent --previous\n"
    "    shows why\n";

std::string ExpectedDiagnosis(const std::string& findings) {
  const std::string separator(50, '=');
  return "\n" + separator + "\nDiagnosis\n" + separator + "\n\n" + findings + "\n";
}

}  // namespace testsupport
