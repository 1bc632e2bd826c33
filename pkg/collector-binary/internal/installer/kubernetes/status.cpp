#include "installer/common/screen_lines.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/readiness.hpp"
#include "installer/kubernetes/token_status.hpp"
#include "text/strings.hpp"

namespace installer {

Result<StatusReading> KubernetesInstaller::ReadStatus(const NamespaceSeen& namespaceSeen) {
  // Asked of a cluster without the agent, kubectl would say so in its own words first.
  if (namespaceSeen.Missing()) return Fail("the agent is not installed in this cluster");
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

Result<Outcome> KubernetesInstaller::ReportStatus(const NamespaceSeen& namespaceSeen) {
  Output& out = platform_.out;
  CommandRunner& runner = platform_.runner;
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());

  auto reading = ReadStatus(namespaceSeen);
  if (!reading) return std::unexpected(reading.error());
  const DaemonSetReading* daemonSet = &reading->daemonSet;
  const DeploymentReading* deployment = &reading->deployment;

  const bool daemonSetReady = daemonSet->Ready(), deploymentReady = deployment->Ready();
  auto installed = ReadInstalledAgent(runner, config_.CheckSetting);
  // The diagnosis names the options that change what the agent was applied with.
  const AgentSettings& settings =
      installed && installed->settings ? installed->settings->settings : config_.Settings;
  out.Out(ScreenLines(InstalledLines(ShownRecord(installed, runner))));
  const TokenStatus token =
      installed ? ReadTokenStatus(runner, *installed, config_.Now, platform_.keepSecret)
                : TokenStatus{};
  out.Out(ScreenLines(FormatTokenStatus(token)));
  out.Out(ReadinessLine(*daemonSet) + "\n" + ReadinessLine(*deployment) + "\n");
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());

  // The data check, the report and the diagnosis share one reading of the pods, when the report
  // or the diagnosis read them at all.
  const std::string desired = daemonSet->DesiredPods();
  PodReading pods(&platform_.sleeper);
  const bool diagnoses = !daemonSetReady || !deploymentReady;
  if (diagnoses || ReportReadsPods(desired)) (void)pods.Pods(runner);
  DataFlow flow = CheckDataFlow(runner, platform_.sleeper, out, config_.DataLimits, &pods);
  const std::string separator(kSeparator);
  out.Out("\n" + separator + "\nData flow\n" + separator + "\n\n" + FormatDataTable(flow) +
          WrappedFindings(FormatDataVerdict(flow, false), flow.kubectl));
  showStatus(desired, &pods, settings.tokenSecret);
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  if (diagnoses) {
    Outcome diagnosed = printDiagnosis(desired, pods, settings);
    if (diagnosed == AgentState::kUnread) return diagnosed;
    return Outcome{AgentState::kNotRunning, "", false};
  }
  // Running pods that send with a token the gateway refuses are not running for the operator.
  if (token.DefiniteFailure()) return Outcome{AgentState::kNotRunning, "", true};
  return flow.Failing() ? Outcome{AgentState::kNoData, "", false} : Outcome{};
}

}  // namespace installer
