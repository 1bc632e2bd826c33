#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "text/strings.hpp"

namespace installer {

bool KubernetesInstaller::printDiagnosis(const std::string& desiredPods) {
  Diagnosis diagnosis = Diagnose(platform_.runner, desiredPods);
  platform_.out.Out(FormatDiagnosis(diagnosis));
  return diagnosis.definiteFailure;
}

Result<StatusReading> KubernetesInstaller::ReadStatus() {
  CommandRunner& runner = platform_.runner;
  auto daemonSet = ReadDaemonSet(runner);
  if (!daemonSet) {
    // The captured run keeps only kubectl's standard output, so whether the object is missing
    // or kubectl failed otherwise is asked once more, in a way that tells the two apart.
    auto listed =
        runner.RunCommand("kubectl", {"get", "daemonset", kNodeAgentName, "-n", kAgentNamespace,
                                      "--ignore-not-found", "-o", "name"});
    if (listed && text::TrimSpace(*listed).empty())
      return Fail("the agent is not installed in this cluster");
    return std::unexpected(daemonSet.error());
  }
  auto deployment = ReadDeployment(runner);
  if (!deployment) return std::unexpected(deployment.error());
  return StatusReading{*daemonSet, *deployment};
}

Result<bool> KubernetesInstaller::ReportStatus() {
  Output& out = platform_.out;
  auto reading = ReadStatus();
  if (!reading) return std::unexpected(reading.error());
  const DaemonSetReading* daemonSet = &reading->daemonSet;
  const DeploymentReading* deployment = &reading->deployment;

  const bool daemonSetReady = daemonSet->Ready(), deploymentReady = deployment->Ready();
  out.Out(std::string(daemonSetReady ? "DaemonSet ready: " : "DaemonSet not ready: ") +
          CountText(daemonSet->ready) + "/" + CountText(daemonSet->desired) + " pods\n");
  out.Out(deploymentReady
              ? std::string("Cluster-agent Deployment ready: 1/1\n")
              : "Cluster-agent Deployment not ready: " + CountText(deployment->ready) + "/1\n");
  showStatus();
  if (daemonSetReady && deploymentReady) return true;
  printDiagnosis(daemonSet->desired ? std::to_string(*daemonSet->desired) : "");
  return false;
}

}  // namespace installer
