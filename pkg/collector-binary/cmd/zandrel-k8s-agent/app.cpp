#include "zandrel-k8s-agent/app.hpp"

#include <expected>

#include "flags/flag_set.hpp"
#include "installer/common/cluster_reach.hpp"
#include "installer/common/cluster_target.hpp"
#include "installer/common/kubeconfig.hpp"
#include "installer/common/printed_command.hpp"
#include "installer/common/redactor.hpp"
#include "installer/common/screen_lines.hpp"
#include "installer/kubernetes/interrupt_lines.hpp"
#include "installer/kubernetes/reachability.hpp"
#include "text/go_duration.hpp"
#include "text/rfc3339.hpp"
#include "zandrel-k8s-agent/cluster_name.hpp"
#include "zandrel-k8s-agent/colour.hpp"
#include "zandrel-k8s-agent/exit_status.hpp"
#include "zandrel-k8s-agent/modes.hpp"
#include "zandrel-k8s-agent/options.hpp"
#include "zandrel-k8s-agent/status_json.hpp"

namespace app {
namespace {

std::string Banner() {
  return std::string("[INFO] Zandrel K8s Agent v") + Version + "\n" +
         std::string(installer::kSeparator) + "\n\n";
}

}  // namespace

std::string SecretFreeEnvironment::Get(std::string_view name) const {
  return name == kTokenVariable || name == kApiKeySecretVariable ? "" : inner_.Get(name);
}

std::vector<std::string> SecretFreeEnvironment::All() const {
  std::vector<std::string> entries = inner_.All();
  std::erase_if(entries, [](const std::string& entry) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return name == kTokenVariable || name == kApiKeySecretVariable;
  });
  return entries;
}

int Run(const std::vector<std::string>& args, Seams& seams) {
  installer::ColouredOutput coloured(seams.out,
                                     ShowsColour(seams.env, seams.out, installer::Stream::kOut),
                                     ShowsColour(seams.env, seams.out, installer::Stream::kErr));
  flags::FlagSet options(args.empty() ? "zandrel-k8s-agent" : args[0]);
  RegisterOptions(options);
  // Made again once the token is settled; every line the run prints goes through it.
  installer::Redactor redactor(SecretsOnCommandLine(args, options, seams.env));
  // The tool's own lines on standard error fit the terminal; the option parser's listing and
  // what kubectl prints pass as they are. Secrets go before any line is wrapped.
  installer::ScreenOutput screen(coloured);
  installer::RedactingOutput out(screen, redactor);
  installer::RedactingOutput asIs(coloured, redactor);

  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  flags::ParseOutcome parsed = options.Parse(rest);
  switch (parsed.status) {
    case flags::ParseStatus::kError:
      asIs.Err(parsed.message);
      return ExitStatus(Mode::kCommandLine, End::kUsageError);
    case flags::ParseStatus::kHelp:
      out.Out(HelpScreen());
      return ExitStatus(Mode::kCommandLine, End::kDone);
    case flags::ParseStatus::kOk:
      break;
  }

  if (options.GetBool("version")) {
    out.Out(std::string("Zandrel K8s Agent v") + Version + "\n");
    return Finish(out, "[ERROR] ", Mode::kCommandLine, End::kDone);
  }
  if (rest.empty()) {
    out.Out(HelpScreen());
    return Finish(out, "[ERROR] ", Mode::kCommandLine, End::kDone);
  }
  if (std::string usage = UsageError(options, seams.env); !usage.empty()) {
    // The line is the tool's own; the option listing after it is as the parser prints it.
    const size_t lineEnd = usage.find('\n') + 1;
    out.Err(usage.substr(0, lineEnd));
    asIs.Err(usage.substr(lineEnd));
    return ExitStatus(Mode::kCommandLine, End::kUsageError);
  }
  const bool status = options.GetBool("status");
  const bool uninstall = options.GetBool("uninstall");
  const bool dryRun = options.GetBool("dry-run");
  const bool json = !options.GetString("o").empty() || !options.GetString("output").empty();
  const Mode mode = status      ? Mode::kStatus
                    : uninstall ? Mode::kUninstall
                    : dryRun    ? Mode::kDryRun
                                : Mode::kDeploy;

  installer::Config config{
      .GatewayIP = options.GetString("gateway"),
      .OrganizationalUnit = options.GetString("ou"),
      .ClusterName = options.GetString("cluster-name"),
      .GatewayToken = OptionOrEnvironment(options, "token", seams.env, kTokenVariable),
      .APIKeyID = options.GetString("api-key-id"),
      .APIKeySecret =
          OptionOrEnvironment(options, "api-key-secret", seams.env, kApiKeySecretVariable),
      .Kubeconfig = options.GetString("kubeconfig"),
      .Context = options.GetString("context"),
      .Preflight =
          options.GetBool("skip-preflight") ? installer::Check::kSkip : installer::Check::kRun,
      .DataCheck =
          options.GetBool("skip-data-check") ? installer::Check::kSkip : installer::Check::kRun,
      .DataLimits = status ? installer::kStatusDataCheck : installer::kDeployDataCheck,
  };
  if (std::string limit = options.GetString("timeout"); !limit.empty())
    config.WaitLimit = *text::ParseGoDuration(limit);
  for (const installer::SettingField& setting : installer::SettingFields()) {
    const std::string name(setting.name);
    config.Settings.*setting.field = options.GetString(name);
    if (options.Given(name)) config.GivenSettings.push_back(name);
  }
  config.InstalledAt = text::Rfc3339Utc(seams.now());
  redactor = installer::Redactor(installer::Secrets(config));

  // A dry uninstall runs nothing, but it stands for the real one, which would stop here.
  const char* prefix = status ? kStatusFailed : uninstall ? kUninstallFailed : kDeploymentFailed;
  // Every status-1 end: --status -o json still prints its one object.
  const auto failed = [&](const std::string& message, const std::string& hint = "") {
    const int exitStatus = ExitStatus(mode, End::kFailed);
    if (status && json) out.Out(StatusJson(exitStatus, message, nullptr, nullptr, nullptr));
    out.Err(prefix + message + "\n" + hint);
    return exitStatus;
  };
  if (auto checked = installer::CheckNamedKubeconfig(seams.env, config.Kubeconfig); !checked)
    return failed(checked.error().message);
  std::unique_ptr<installer::CommandRunner> runner =
      seams.makeRunner({.kubeconfig = config.Kubeconfig, .context = config.Context}, asIs);
  installer::Platform platform{seams.env, *runner, out, seams.sleeper};
  // A deploy stopped before its apply leaves nothing; the steps say more as they go.
  if (mode == Mode::kDeploy) runner->OnSignalSay(installer::InterruptedBeforeApply(false));
  // Before anything is read from the cluster or changed in it: which cluster that is, and the
  // --context checked (kubectl would otherwise fail on each run of its own).
  auto target = installer::ReadClusterTarget(*runner, config.Context);
  if (!target) return failed(target.error().message);
  config.Target = *target;
  out.Err(installer::ShownWarnings(*target));

  // With -o json and the dry runs standard output carries data: the rest goes to standard error.
  installer::ErrOnlyOutput errOnly(out);
  installer::Output& progress = json || dryRun ? static_cast<installer::Output&>(errOnly) : out;
  progress.Out(Banner());
  progress.Out(installer::ClusterLine(*target));
  // The first run that talks to the server: one that cannot reach it stops here, before
  // anything is read, applied or deleted, with its exit status. What it found of the agent's
  // namespace goes on to the steps that would read it again.
  const auto reach = [&]() -> std::expected<installer::NamespaceSeen, int> {
    if (auto written = out.AllWritten(); !written)
      return std::unexpected(failed(written.error().message));
    auto reached = UnlessAWriteFailed(out, installer::CheckReachable(*runner));
    if (reached) return *reached;
    const bool cannotReach = reached.error().message.starts_with(installer::kCannotReach);
    return std::unexpected(failed(
        reached.error().message, cannotReach ? installer::UnreachableHint(runner->Printed()) : ""));
  };
  if (status || (uninstall && !dryRun))
    if (auto reached = reach(); !reached) return reached.error();

  if (status) return json ? RunStatusJson(config, platform) : RunStatus(config, platform);
  if (uninstall) return RunUninstall(platform, dryRun);
  if (dryRun) return RunDryRun(config, platform, seams.fetchToken, coloured, redactor);

  if (auto settled = SettleToken(config, out, seams.fetchToken); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(mode, End::kFailed);
  }
  redactor = installer::Redactor(installer::Secrets(config));  // the exchanged token too
  const auto reached = reach();
  if (!reached) return reached.error();
  if (auto settled = SettleSettings(config, platform.runner, out, false, *reached); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(mode, End::kFailed);
  }
  config.ClusterName = SettleClusterName(config, platform.runner, out);
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto deployed = UnlessAWriteFailed(out, installer.Deploy(*reached));
  if (!deployed) {
    out.Err(kDeploymentFailed + deployed.error().message + "\n");
    return ExitStatus(mode, End::kFailed);
  }
  switch (deployed->state) {
    case installer::AgentState::kNotRunning:
      out.Err("[ERROR] Agent applied but not running: see the diagnosis above\n");
      break;
    case installer::AgentState::kUnread:
      out.Err(
          "[ERROR] Agent applied but not ready, and the diagnosis could not read the cluster: " +
          deployed->unreadReason + "\n");
      return ExitStatus(mode, deployed->state);
    case installer::AgentState::kNoData:
      out.Err(kNoDataLine);
      break;
    case installer::AgentState::kNotReady:
      // Images may still be pulling: no failure, but no success either.
      out.Out("[WARN] Agent applied but not ready after " + text::GoDuration(config.WaitLimit) +
              ", and no definite failure was found: check again with zandrel-k8s-agent --status" +
              installer::TargetOptions(platform.runner.Printed()) + "\n");
      break;
    case installer::AgentState::kRunning:
      out.Out("[INFO] K8s cluster agent deployed successfully!\n");
      break;
    case installer::AgentState::kUnconfirmed:
      out.Out(installer::UnconfirmedLine(platform.runner.Printed()));
      break;
  }
  return Finish(out, kDeploymentFailed, mode, deployed->state);
}

}  // namespace app
