#include "zandrel-k8s-agent/app.hpp"

#include <algorithm>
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
#include "text/go_quote.hpp"
#include "text/rfc3339.hpp"
#include "zandrel-k8s-agent/cluster_name.hpp"
#include "zandrel-k8s-agent/colour.hpp"
#include "zandrel-k8s-agent/completion_scripts.hpp"
#include "zandrel-k8s-agent/exit_status.hpp"
#include "zandrel-k8s-agent/modes.hpp"
#include "zandrel-k8s-agent/options.hpp"
#include "zandrel-k8s-agent/plugin_completion.hpp"
#include "zandrel-k8s-agent/status_json.hpp"

namespace app {
namespace {

std::string Banner() {
  return std::string("[INFO] Zandrel K8s Agent v") + Version + "\n" +
         std::string(installer::kSeparator) + "\n\n";
}

}  // namespace

installer::Redactor RunRedactor(const std::vector<std::string>& secrets) {
  return installer::Redactor(
      secrets, {"zandrel-k8s-agent", installer::kAgentNamespace, installer::kNodeAgentName,
                installer::kClusterAgentName, "kubectl"});
}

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
  // Under kubectl's completer name the words are the plugin's line, not options.
  if (IsKubectlCompleter(args)) return RunKubectlCompleter(args, seams.env, seams.out);
  installer::ColouredOutput coloured(seams.out,
                                     ShowsColour(seams.env, seams.out, installer::Stream::kOut),
                                     ShowsColour(seams.env, seams.out, installer::Stream::kErr));
  flags::FlagSet options(args.empty() ? "zandrel-k8s-agent" : args[0]);
  RegisterOptions(options);
  // Made again once the token is settled. It redacts text from outside only (what kubectl and
  // the gateway say, what the operator typed when it is echoed): the tool's own words stay.
  installer::Redactor redactor = RunRedactor(SecretsOnCommandLine(args, options, seams.env));
  options.EchoThrough([&redactor](std::string_view typed) { return Echoed(typed, redactor); });
  // The tool's own lines on standard error fit the terminal; the option parser's listing and
  // what kubectl prints pass as they are.
  installer::ScreenOutput screen(coloured);
  installer::Output& out = screen;
  installer::Output& asIs = coloured;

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
  if (options.Given("completion")) {
    const std::string shell = options.GetString("completion");
    if (std::ranges::find(kShells, shell) == std::end(kShells)) {
      out.Err("invalid shell " + text::GoQuote(Echoed(shell, redactor)) +
              ": give bash, zsh or fish\n");
      asIs.Err(options.Listing());
      return ExitStatus(Mode::kCommandLine, End::kUsageError);
    }
    out.Out(CompletionScript(shell));
    return Finish(out, "[ERROR] ", Mode::kCommandLine, End::kDone);
  }
  if (std::string usage = UsageError(options, seams.env, redactor); !usage.empty()) {
    // The line is the tool's own; the option listing after it is as the parser prints it.
    const size_t lineEnd = usage.find('\n') + 1;
    out.Err(usage.substr(0, lineEnd));
    asIs.Err(usage.substr(lineEnd));
    return ExitStatus(Mode::kCommandLine, End::kUsageError);
  }
  const bool status = options.GetBool("status");
  const bool uninstall = options.GetBool("uninstall");
  const bool dryRun = options.GetBool("dry-run");
  const StatusFormat format = StatusFormatNamed(
      options.GetString("o").empty() ? options.GetString("output") : options.GetString("o"));
  const bool asObject = format != StatusFormat::kNone;
  const bool render = options.GetBool("render");
  const Mode mode = status             ? Mode::kStatus
                    : uninstall        ? Mode::kUninstall
                    : dryRun || render ? Mode::kDryRun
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
  if (options.Given("window"))
    config.DataLimits.window = std::chrono::duration_cast<std::chrono::milliseconds>(
        *text::ParseGoDuration(options.GetString("window")));
  for (const installer::SettingField& setting : installer::SettingFields()) {
    const std::string name(setting.name);
    config.Settings.*setting.field = options.GetString(name);
    if (options.Given(name)) config.GivenSettings.push_back(name);
  }
  // A token given or exchanged is the agents' token: a Secret the installed agent recorded
  // gives way to it, as a setting given again does.
  if ((!config.GatewayToken.empty() || !config.APIKeyID.empty()) && !options.Given("token-secret"))
    config.GivenSettings.push_back("token-secret");
  config.Now = seams.now();
  config.InstalledAt = text::Rfc3339Utc(config.Now);
  // The secrets the run reads from the cluster (the token in the operator's Secret) join those
  // it was given.
  std::vector<std::string> readSecrets;
  const auto redactAll = [&] {
    std::vector<std::string> secrets = installer::Secrets(config);
    secrets.insert(secrets.end(), readSecrets.begin(), readSecrets.end());
    redactor = RunRedactor(secrets);
  };
  redactAll();
  config.CheckSetting = [](std::string_view name, const std::string& value) {
    return FitValueProblem(name, value).what;
  };

  // A render comes from the options alone: no kubeconfig, no cluster, no token.
  if (render) return RunRender(config, out);

  // A dry uninstall runs nothing, but it stands for the real one, which would stop here.
  const char* prefix = status ? kStatusFailed : uninstall ? kUninstallFailed : kDeploymentFailed;
  // Every status-1 end: --status -o still prints its one object.
  const auto failed = [&](const std::string& message, const std::string& hint = "") {
    const int exitStatus = ExitStatus(mode, End::kFailed);
    if (status && asObject)
      out.Out(StatusText(StatusObject(exitStatus, message, nullptr, nullptr, nullptr), format));
    out.Err(prefix + message + "\n" + hint);
    return exitStatus;
  };
  if (auto checked = installer::CheckNamedKubeconfig(seams.env, config.Kubeconfig); !checked)
    return failed(checked.error().message);
  std::unique_ptr<installer::CommandRunner> runner =
      seams.makeRunner({.kubeconfig = config.Kubeconfig, .context = config.Context}, asIs);
  runner->RedactWith(redactor);
  installer::Platform platform{seams.env, *runner, out, seams.sleeper,
                               [&](const std::string& secret) {
                                 readSecrets.push_back(secret);
                                 redactAll();
                               }};
  // A deploy stopped before its apply leaves nothing; the steps say more as they go.
  if (mode == Mode::kDeploy) runner->OnSignalSay(installer::InterruptedBeforeApply(false));
  // Before anything is read from the cluster or changed in it: which cluster that is, and the
  // --context checked (kubectl would otherwise fail on each run of its own).
  auto target = installer::ReadClusterTarget(*runner, config.Context);
  if (!target) return failed(target.error().message);
  config.Target = *target;
  out.Err(installer::ShownWarnings(*target));

  // With -o and the dry runs standard output carries data: the rest goes to standard error.
  installer::ErrOnlyOutput errOnly(out);
  installer::Output& progress = asObject || dryRun ? static_cast<installer::Output&>(errOnly) : out;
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
  installer::NamespaceSeen namespaceSeen;
  if (status || (uninstall && !dryRun)) {
    auto reached = reach();
    if (!reached) return reached.error();
    namespaceSeen = *reached;
  }

  if (status)
    return asObject ? RunStatusObject(config, platform, format, namespaceSeen)
                    : RunStatus(config, platform, namespaceSeen);
  if (uninstall) return RunUninstall(platform, dryRun, namespaceSeen);
  if (dryRun) return RunDryRun(config, platform, seams.fetchToken, redactAll);

  const installer::TokenFrom from =
      config.GatewayToken.empty() ? installer::TokenFrom::kExchange : installer::TokenFrom::kGiven;
  if (auto settled = SettleToken(config, out, seams.fetchToken); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(mode, End::kFailed);
  }
  redactAll();  // the exchanged token too
  if (auto stop = StopAtAnUnusableToken(config, out, from, mode)) return *stop;
  const auto reached = reach();
  if (!reached) return reached.error();
  if (auto settled = SettleSettings(config, platform.runner, out, false, *reached); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(mode, End::kFailed);
  }
  if (auto settled = SettleTokenSource(config, platform.runner, out, false, *reached); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return ExitStatus(mode, End::kFailed);
  }
  if (!config.Settings.tokenSecret.empty()) {
    redactAll();  // the token the Secret holds
    if (auto stop = StopAtAnUnusableToken(config, out, from, mode)) return *stop;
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
