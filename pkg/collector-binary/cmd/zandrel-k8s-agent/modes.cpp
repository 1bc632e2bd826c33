#include "zandrel-k8s-agent/modes.hpp"

#include <string>

#include "installer/common/agent_settings.hpp"
#include "installer/common/printed_command.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "installer/kubernetes/interrupt_lines.hpp"
#include "installer/kubernetes/uninstall.hpp"
#include "text/shell_word.hpp"
#include "zandrel-k8s-agent/cluster_name.hpp"
#include "zandrel-k8s-agent/options.hpp"
#include "zandrel-k8s-agent/status_json.hpp"

namespace app {
namespace {

// Before the reason the diagnosis could not read the pods, with --status.
constexpr const char* kStatusUnread =
    "Agent not ready, and the diagnosis could not read the cluster: ";
constexpr const char* kNotReadyLine =
    "[ERROR] Agent installed but not ready: see the diagnosis above\n";

}  // namespace

int Finish(installer::Output& out, std::string_view prefix, Mode mode, Outcome outcome) {
  auto written = out.AllWritten();
  if (written) return ExitStatus(mode, outcome);
  out.Err(std::string(prefix) + written.error().message + "\n");
  return ExitStatus(mode, End::kWriteFailed);
}

installer::Result<void> SettleToken(installer::Config& config, installer::Output& out,
                                    const installer::TokenFetcher& fetchToken) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  return UnlessAWriteFailed(out, config.SettleGatewayToken(out, fetchToken));
}

installer::Result<void> SettleSettings(installer::Config& config, installer::CommandRunner& runner,
                                       installer::Output& out, bool dryRun,
                                       const installer::NamespaceSeen& namespaceSeen) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  auto settled = UnlessAWriteFailed(
      out, installer::SettleAgentSettings(config, runner, out, dryRun, namespaceSeen));
  if (!settled) return settled;
  // What the cluster recorded is checked as an option would be: it may have been edited there.
  for (const installer::SettingField& setting : installer::SettingFields())
    if (ValueProblem problem = FitValueProblem(setting.name, config.Settings.*setting.field);
        !problem.what.empty())
      return installer::Fail("the installed agent's record holds an " + problem.what + ": give --" +
                             std::string(setting.name) + " again");
  return {};
}

int RunUninstall(installer::Platform& platform, bool dryRun) {
  installer::Output& out = platform.out;
  if (dryRun) {
    const std::string kubectl = installer::PrintedCommand("kubectl", platform.runner.Printed());
    for (const auto& args : installer::UninstallCommands()) {
      std::string line = kubectl;
      for (const auto& arg : args) line += " " + text::ShellWord(arg);
      out.Out(line + "\n");
    }
    if (!out.AllWritten())
      return Finish(out, kUninstallFailed, Mode::kUninstall, End::kWriteFailed);
    out.Err("[INFO] Dry run: nothing removed\n");
    return Finish(out, kUninstallFailed, Mode::kUninstall, End::kDone);
  }
  platform.runner.OnSignalSay(installer::InterruptedUninstall(platform.runner.Printed()));
  out.Out("Removing the agent...\n");
  auto removed = UnlessAWriteFailed(
      out, out.AllWritten() ? installer::Uninstall(platform.runner) : installer::Result<void>{});
  if (!removed) {
    out.Err(kUninstallFailed + removed.error().message + "\n");
    return ExitStatus(Mode::kUninstall, End::kFailed);
  }
  out.Out("[INFO] K8s cluster agent removed\n");
  return Finish(out, kUninstallFailed, Mode::kUninstall, End::kDone);
}

// The banner and the progress on standard error, the object alone on standard output. Statuses
// as without -o json.
int RunStatusJson(const installer::Config& config, installer::Platform& platform) {
  installer::Output& out = platform.out;
  installer::ErrOnlyOutput progress(out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper};
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto reading = UnlessAWriteFailed(out, installer.ReadStatus());
  if (!reading) {
    const int status = ExitStatus(Mode::kStatus, End::kFailed);
    out.Out(StatusJson(status, reading.error().message, nullptr, nullptr, nullptr));
    out.Err(kStatusFailed + reading.error().message + "\n");
    return status;
  }
  const auto installed = installer::ReadInstalledAgent(platform.runner);
  installer::DataFlow flow =
      installer::CheckDataFlow(platform.runner, platform.sleeper, progress, config.DataLimits);
  if (reading->Ready()) {
    const installer::AgentState state =
        flow.Failing() ? installer::AgentState::kNoData : installer::AgentState::kRunning;
    out.Out(
        StatusJson(ExitStatus(Mode::kStatus, state), "", &*reading, &flow, nullptr, &installed));
    if (state == installer::AgentState::kNoData) out.Err(kNoDataLine);
    return Finish(out, kStatusFailed, Mode::kStatus, state);
  }
  installer::Diagnosis diagnosis =
      installer::Diagnose(platform.runner, reading->daemonSet.DesiredPods(),
                          installed && installed->settings ? installed->settings->settings
                                                           : installer::AgentSettings{});
  // A failure found elsewhere says more than the pods that could not be read.
  const std::string unread = diagnosis.definiteFailure || diagnosis.podsUnread.empty()
                                 ? ""
                                 : kStatusUnread + diagnosis.podsUnread;
  const installer::AgentState state =
      unread.empty() ? installer::AgentState::kNotRunning : installer::AgentState::kUnread;
  out.Out(StatusJson(ExitStatus(Mode::kStatus, state), unread, &*reading, &flow, &diagnosis,
                     &installed));
  out.Err(unread.empty() ? std::string(kNotReadyLine) : "[ERROR] " + unread + "\n");
  return Finish(out, kStatusFailed, Mode::kStatus, state);
}

// One readiness check of the installed agent, with the report and, when it is not ready, the
// diagnosis.
int RunStatus(const installer::Config& config, installer::Platform& platform) {
  installer::Output& out = platform.out;
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto state = UnlessAWriteFailed(out, installer.ReportStatus());
  if (!state) {
    out.Err(kStatusFailed + state.error().message + "\n");
    return ExitStatus(Mode::kStatus, End::kFailed);
  }
  if (*state == installer::AgentState::kUnread)
    out.Err(std::string("[ERROR] ") + kStatusUnread + state->unreadReason + "\n");
  if (*state == installer::AgentState::kNoData) out.Err(kNoDataLine);
  if (*state == installer::AgentState::kNotRunning) out.Err(kNotReadyLine);
  return ExitStatus(Mode::kStatus, state->state);
}

int RunDryRun(installer::Config& config, installer::Platform& platform,
              const installer::TokenFetcher& fetchToken, installer::Output& manifestOut,
              installer::Redactor& redactor) {
  installer::ErrOnlyOutput progress(platform.out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper};
  if (auto settled = SettleToken(config, progress, fetchToken); !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  redactor = installer::Redactor(installer::Secrets(config));  // the exchanged token too
  // The dry run reads nothing before the settings: the record is read whatever is installed.
  if (auto settled = SettleSettings(config, platform.runner, progress, true, {}); !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  config.ClusterName = SettleClusterName(config, platform.runner, progress);
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto manifest = UnlessAWriteFailed(platform.out, installer.Render());
  if (!manifest) {
    platform.out.Err(kDeploymentFailed + manifest.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  // The manifest is the one text that is meant to carry the token: it goes to kubectl.
  manifestOut.Out(*manifest);
  if (!platform.out.AllWritten())
    return Finish(platform.out, kDeploymentFailed, Mode::kDryRun, End::kWriteFailed);
  progress.Out("[INFO] Dry run: manifest printed, nothing applied\n");
  return Finish(platform.out, kDeploymentFailed, Mode::kDryRun, End::kDone);
}

}  // namespace app
