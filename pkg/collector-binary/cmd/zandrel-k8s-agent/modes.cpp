#include "zandrel-k8s-agent/modes.hpp"

#include <string>

#include "installer/common/agent_settings.hpp"
#include "installer/common/printed_command.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/gitops_owner.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "installer/kubernetes/interrupt_lines.hpp"
#include "installer/kubernetes/pod_reading.hpp"
#include "installer/kubernetes/reachability.hpp"
#include "installer/kubernetes/token_secret.hpp"
#include "installer/kubernetes/token_status.hpp"
#include "installer/kubernetes/uninstall.hpp"
#include "text/shell_word.hpp"
#include "zandrel-k8s-agent/app.hpp"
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
constexpr const char* kTokenFailedLine =
    "[ERROR] Agent installed, but its gateway token does not get its data through: see Token "
    "above\n";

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
  return UnlessAWriteFailed(out, config.ResolveGatewayToken(out, fetchToken));
}

std::optional<int> StopAtAnUnusableToken(const installer::Config& config, installer::Output& out,
                                         installer::TokenFrom from, Mode mode) {
  const std::string& secret = config.Settings.tokenSecret;
  if (!secret.empty()) from = installer::TokenFrom::kSecret;
  const installer::TokenVerdict verdict = installer::JudgeToken(
      config.GatewayToken, config.Now, from, installer::SplitTokenSecret(secret).name);
  if (verdict.stop.empty()) {
    out.Out(verdict.warning);
    return std::nullopt;
  }
  out.Err(kDeploymentFailed + verdict.stop + "\n");
  return ExitStatus(mode, from == installer::TokenFrom::kGiven ? End::kUsageError : End::kFailed);
}

installer::Result<void> SettleTokenSource(installer::Config& config,
                                          installer::CommandRunner& runner, installer::Output& out,
                                          bool dryRun,
                                          const installer::NamespaceSeen& namespaceSeen) {
  if (config.Settings.tokenSecret.empty()) return config.RequireGatewayToken();
  auto token = UnlessAWriteFailed(
      out, installer::TokenFromSecret(
               runner, installer::SplitTokenSecret(config.Settings.tokenSecret), namespaceSeen));
  if (token) {
    config.GatewayToken = std::move(*token);
    return {};
  }
  if (!dryRun) return std::unexpected(token.error());
  out.Out("[WARN] Could not read the token Secret: " +
          token.error().message.substr(0, token.error().message.find('\n')) + "\n");
  return {};
}

installer::Result<void> SettleSettings(installer::Config& config, installer::CommandRunner& runner,
                                       installer::Output& out, bool dryRun,
                                       const installer::NamespaceSeen& namespaceSeen) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  auto settled = UnlessAWriteFailed(
      out, installer::SettleAgentSettings(config, runner, out, dryRun, namespaceSeen));
  if (!settled) return settled;
  // A token Secret kept from the record leaves no place for a proxy password given now.
  if (!config.Settings.tokenSecret.empty() && installer::ProxyHasPassword(config.Settings.proxy))
    return installer::Fail(
        "the installed agent reads its token from Secret " +
        installer::SplitTokenSecret(config.Settings.tokenSecret).name +
        ", which leaves no place for a proxy password: put the proxy URL under key proxy-url "
        "in that Secret instead of --proxy");
  return {};
}

int RunUninstall(installer::Platform& platform, bool dryRun,
                 const installer::NamespaceSeen& namespaceSeen) {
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
  // Told before the deletes, which run all the same: they change nothing where nothing is.
  const bool nothing = installer::NothingInstalled(platform.runner, namespaceSeen);
  // The operator's token Secret, and so the namespace that holds it, stay: they are not the
  // tool's to delete. Nothing is installed in a namespace that is not there. A GitOps tool
  // would bring back what is deleted here at its next sync.
  std::string keptSecret;
  std::string owner = namespaceSeen.GitOpsOwner();
  if (owner.empty() && !namespaceSeen.Missing()) {
    auto installed = UnlessAWriteFailed(out, installer::ReadInstalledAgent(platform.runner));
    if (!installed) {
      out.Err(std::string(kUninstallFailed) +
              "failed to read the installed agent's settings: " + installed.error().message + "\n");
      return ExitStatus(Mode::kUninstall, End::kFailed);
    }
    owner = installed->gitOpsOwner;
    if (installed->settings)
      keptSecret = installer::SplitTokenSecret(installed->settings->settings.tokenSecret).name;
  }
  if (!owner.empty()) {
    out.Err(kUninstallFailed + installer::GitOpsStop(owner) + "\n");
    return ExitStatus(Mode::kUninstall, End::kFailed);
  }
  platform.runner.OnSignalSay(installer::InterruptedUninstall(platform.runner.Printed()));
  out.Out("Removing the agent...\n");
  auto removed = UnlessAWriteFailed(
      out, out.AllWritten() ? installer::Uninstall(platform.runner, !keptSecret.empty())
                            : installer::Result<void>{});
  if (!removed) {
    out.Err(kUninstallFailed + removed.error().message + "\n");
    return ExitStatus(Mode::kUninstall, End::kFailed);
  }
  if (!keptSecret.empty())
    out.Out("Kept: Secret " + text::ShellWord(keptSecret) + ", owned by you, and namespace " +
            installer::kAgentNamespace + ", which holds it\n");
  out.Out(nothing ? "[INFO] No agent found in the cluster: nothing to remove\n"
                  : "[INFO] K8s cluster agent removed\n");
  return Finish(out, kUninstallFailed, Mode::kUninstall, End::kDone);
}

// The banner and the progress on standard error, the object alone on standard output. Statuses
// as without -o.
int RunStatusObject(const installer::Config& config, installer::Platform& platform,
                    StatusFormat format, const installer::NamespaceSeen& namespaceSeen) {
  installer::Output& out = platform.out;
  const auto print = [&](const nlohmann::json& object) { out.Out(StatusText(object, format)); };
  installer::ErrOnlyOutput progress(out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper,
                            platform.keepSecret};
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto reading = UnlessAWriteFailed(out, installer.ReadStatus(namespaceSeen));
  if (!reading) {
    const int status = ExitStatus(Mode::kStatus, End::kFailed);
    print(StatusObject(status, reading.error().message, nullptr, nullptr, nullptr));
    out.Err(kStatusFailed + reading.error().message + "\n");
    return status;
  }
  const auto read = installer::ReadInstalledAgent(platform.runner, config.CheckSetting);
  const auto installed = installer::ShownRecord(read, platform.runner);
  const std::optional<installer::TokenStatus> token =
      read ? std::optional(installer::ReadTokenStatus(platform.runner, *read, config.Now,
                                                      platform.keepSecret))
           : std::nullopt;
  const installer::TokenStatus* tokenSeen = token ? &*token : nullptr;
  // The data check and the diagnosis share one reading of the pods, as the report does.
  installer::PodReading pods(&platform.sleeper);
  if (!reading->Ready()) (void)pods.Pods(platform.runner);
  installer::DataFlow flow = installer::CheckDataFlow(platform.runner, platform.sleeper, progress,
                                                      config.DataLimits, &pods);
  if (reading->Ready()) {
    const bool tokenFailure = token && token->DefiniteFailure();
    const installer::AgentState state = tokenFailure     ? installer::AgentState::kNotRunning
                                        : flow.Failing() ? installer::AgentState::kNoData
                                                         : installer::AgentState::kRunning;
    print(StatusObject(ExitStatus(Mode::kStatus, state), "", &*reading, &flow, nullptr, &installed,
                       tokenSeen));
    if (tokenFailure) out.Err(kTokenFailedLine);
    if (state == installer::AgentState::kNoData) out.Err(kNoDataLine);
    return Finish(out, kStatusFailed, Mode::kStatus, state);
  }
  installer::Diagnosis diagnosis = installer::Diagnose(
      platform.runner, reading->daemonSet.DesiredPods(), pods,
      read && read->settings ? read->settings->settings : installer::AgentSettings{});
  // A failure found elsewhere says more than the pods that could not be read.
  const std::string unread = diagnosis.definiteFailure || diagnosis.podsUnread.empty()
                                 ? ""
                                 : kStatusUnread + diagnosis.podsUnread;
  const installer::AgentState state =
      unread.empty() ? installer::AgentState::kNotRunning : installer::AgentState::kUnread;
  print(StatusObject(ExitStatus(Mode::kStatus, state), unread, &*reading, &flow, &diagnosis,
                     &installed, tokenSeen));
  out.Err(unread.empty() ? std::string(kNotReadyLine) : "[ERROR] " + unread + "\n");
  return Finish(out, kStatusFailed, Mode::kStatus, state);
}

// One readiness check of the installed agent, with the report and, when it is not ready, the
// diagnosis.
int RunStatus(const installer::Config& config, installer::Platform& platform,
              const installer::NamespaceSeen& namespaceSeen) {
  installer::Output& out = platform.out;
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto state = UnlessAWriteFailed(out, installer.ReportStatus(namespaceSeen));
  if (!state) {
    out.Err(kStatusFailed + state.error().message + "\n");
    return ExitStatus(Mode::kStatus, End::kFailed);
  }
  if (*state == installer::AgentState::kUnread)
    out.Err(std::string("[ERROR] ") + kStatusUnread + state->unreadReason + "\n");
  if (*state == installer::AgentState::kNoData) out.Err(kNoDataLine);
  if (*state == installer::AgentState::kNotRunning)
    out.Err(state->tokenFailure ? kTokenFailedLine : kNotReadyLine);
  return ExitStatus(Mode::kStatus, state->state);
}

int RunDryRun(installer::Config& config, installer::Platform& platform,
              const installer::TokenFetcher& fetchToken, const std::function<void()>& redactAll) {
  installer::ErrOnlyOutput progress(platform.out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper,
                            platform.keepSecret};
  const installer::TokenFrom from =
      config.GatewayToken.empty() ? installer::TokenFrom::kExchange : installer::TokenFrom::kGiven;
  if (auto settled = SettleToken(config, progress, fetchToken); !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  redactAll();  // the exchanged token too
  if (auto stop = StopAtAnUnusableToken(config, progress, from, Mode::kDryRun)) return *stop;
  // The first read is a deploy's, and so is what it says of a cluster it cannot reach: once, in
  // the tool's words, and nothing more is read there.
  if (auto written = progress.AllWritten(); !written) {
    platform.out.Err(kDeploymentFailed + written.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kWriteFailed);
  }
  auto reached = installer::CheckReachable(platform.runner);
  if (!reached) {
    progress.Out("[WARN] Could not read the cluster (" + reached.error().message +
                 "): rendering with the options given\n");
  } else if (auto settled = SettleSettings(config, platform.runner, progress, true, *reached);
             !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  if (auto settled = SettleTokenSource(config, platform.runner, progress, true, {}); !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  if (!config.Settings.tokenSecret.empty()) {
    redactAll();  // the token the Secret holds
    if (auto stop = StopAtAnUnusableToken(config, progress, from, Mode::kDryRun)) return *stop;
  }
  config.ClusterName = SettleClusterName(config, platform.runner, progress);
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto manifest = UnlessAWriteFailed(platform.out, installer.Render());
  if (!manifest) {
    platform.out.Err(kDeploymentFailed + manifest.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  // The manifest is the one text that is meant to carry the token: it goes to kubectl.
  platform.out.Out(*manifest);
  if (!platform.out.AllWritten())
    return Finish(platform.out, kDeploymentFailed, Mode::kDryRun, End::kWriteFailed);
  progress.Out("[INFO] Dry run: manifest printed, nothing applied\n");
  return Finish(platform.out, kDeploymentFailed, Mode::kDryRun, End::kDone);
}

int RunRender(const installer::Config& config, installer::Output& out) {
  auto manifest = installer::RenderForGitOps(config);
  if (!manifest) {
    out.Err(kDeploymentFailed + manifest.error().message + "\n");
    return ExitStatus(Mode::kDryRun, End::kFailed);
  }
  out.Out(*manifest);
  if (!out.AllWritten()) return Finish(out, kDeploymentFailed, Mode::kDryRun, End::kWriteFailed);
  const installer::TokenSecretRef secret = installer::SplitTokenSecret(config.Settings.tokenSecret);
  out.Err("Rendered for GitOps: the Secret " + secret.name + " (key " + secret.key +
          ") must exist in namespace " + installer::kAgentNamespace + " before the agents start\n");
  return Finish(out, kDeploymentFailed, Mode::kDryRun, End::kDone);
}

}  // namespace app
