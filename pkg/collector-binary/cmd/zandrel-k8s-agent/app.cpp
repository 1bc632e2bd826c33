#include "zandrel-k8s-agent/app.hpp"

#include "flags/flag_set.hpp"
#include "installer/common/kubeconfig.hpp"
#include "installer/kubernetes/uninstall.hpp"
#include "text/go_quote.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace app {
namespace {

std::string HelpScreen() {
  return std::string("Zandrel K8s Agent v") + Version + "\n" +
         "\n"
         "Deploys the Kubernetes cluster monitoring DaemonSet (kubeletstats, k8s_cluster, k8s "
         "events).\n"
         "\n"
         "Usage: zandrel-k8s-agent --gateway <ip> --ou <uuid> [options]\n"
         "\n"
         "Required:\n"
         "  --gateway string       Gateway collector IP address\n"
         "  --ou string            Organizational unit (UUID)\n"
         "  --token string         Gateway token, or set ZANDREL_GATEWAY_TOKEN (not needed with an "
         "API key)\n"
         "\n"
         "Optional:\n"
         "  --api-key-id string    API key client ID, exchanged for the gateway token\n"
         "  --api-key-secret string  API key client secret, or set ZANDREL_API_KEY_SECRET\n"
         "  --cluster-name string  Kubernetes cluster name (auto-detected if omitted)\n"
         "  --kubeconfig string    Path to kubeconfig file (auto-detected if omitted)\n"
         "  --dry-run              Print the manifest instead of applying it\n"
         "  --status               Report whether the installed agent is ready, and why not\n"
         "  --uninstall            Remove the agent and its cluster-wide access rights\n"
         "  --version              Show version\n";
}

// The gateway becomes "https://" + gateway in the collectors' endpoints and the token exchange:
// a scheme, white space or a control character there gives an address nothing can reach.
bool IsUsableGateway(std::string_view gateway) {
  if (gateway.find("://") != std::string_view::npos) return false;
  while (!gateway.empty()) {
    text::DecodedRune decoded = text::DecodeRune(gateway);
    if (decoded.valid && (text::IsSpace(decoded.rune) || text::IsControl(decoded.rune)))
      return false;
    gateway.remove_prefix(decoded.size);
  }
  return true;
}

// A secret is read from the environment when its option is not given, so that it need not
// stand in the process's command line, which every local user can read.
std::string OptionOrEnvironment(const flags::FlagSet& options, const std::string& name,
                                const installer::Environment& env, std::string_view variable) {
  std::string value = options.GetString(name);
  return value.empty() ? env.Get(variable) : value;
}

std::string Banner() {
  return std::string("[INFO] Zandrel K8s Agent v") + Version + "\n" +
         std::string(installer::kSeparator) + "\n\n";
}

int RunUninstall(installer::Platform& platform, bool dryRun) {
  installer::Output& out = platform.out;
  if (dryRun) {
    out.Err(Banner());
    for (const auto& args : installer::UninstallCommands()) {
      std::string line = "kubectl";
      for (const auto& arg : args) line += " " + arg;
      out.Out(line + "\n");
    }
    out.Err("[INFO] Dry run: nothing removed\n");
    return 0;
  }
  out.Out(Banner());
  out.Out("Removing the agent...\n");
  if (auto removed = installer::Uninstall(platform.runner); !removed) {
    out.Err("[ERROR] Uninstall failed: " + removed.error().message + "\n");
    return 1;
  }
  out.Out("[INFO] K8s cluster agent removed\n");
  return 0;
}

// One readiness check of the installed agent, with the report and, when it is not ready, the
// diagnosis. Needs no gateway or unit: nothing is rendered.
int RunStatus(installer::Platform& platform) {
  installer::Output& out = platform.out;
  out.Out(Banner());
  installer::Config config;
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto ready = installer.ReportStatus();
  if (!ready) {
    out.Err("[ERROR] Status failed: " + ready.error().message + "\n");
    return 1;
  }
  if (*ready == installer::AgentState::kUnread) {
    out.Err("[ERROR] Agent not ready, and the diagnosis could not read the cluster: " +
            ready->unreadReason + "\n");
    return 3;
  }
  return *ready == installer::AgentState::kRunning ? 0 : 3;
}

// Renders the manifest onto standard output, which then carries nothing else.
int RunDryRun(installer::Config& config, installer::Platform& platform) {
  installer::ErrOnlyOutput progress(platform.out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper,
                            platform.fetchToken};
  progress.Out(Banner());
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto manifest = installer.Render();
  if (!manifest) {
    platform.out.Err("[ERROR] Deployment failed: " + manifest.error().message + "\n");
    return 1;
  }
  platform.out.Out(*manifest);
  progress.Out("[INFO] Dry run: manifest printed, nothing applied\n");
  return 0;
}

// What stops a parsed command line from running, for standard error; empty when nothing does.
std::string UsageError(const flags::FlagSet& options) {
  // The tool takes no words after its options: one there most likely swallowed the options
  // that follow it (parsing stops at the first), "--dry-run" among them.
  if (!options.Args().empty())
    return "unexpected argument " + text::GoQuote(options.Args().front()) + "\n" +
           options.Listing();
  if (options.GetBool("status") && options.GetBool("uninstall"))
    return "--status and --uninstall cannot be combined\n" + options.Listing();
  if (options.GetBool("status") || options.GetBool("uninstall")) return "";  // no gateway, no unit

  const std::string gateway = options.GetString("gateway");
  std::string missing;
  if (gateway.empty()) missing = "--gateway";
  if (options.GetString("ou").empty()) missing += missing.empty() ? "--ou" : ", --ou";
  if (!missing.empty()) return "missing required option: " + missing + "\n" + HelpScreen();
  if (!IsUsableGateway(gateway))
    return "invalid gateway " + text::GoQuote(gateway) +
           ": give a host name or IP address, optionally with :port\n" + options.Listing();
  return "";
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

int Run(const std::vector<std::string>& args, installer::Platform& platform) {
  installer::Output& out = platform.out;

  flags::FlagSet options(args.empty() ? "zandrel-k8s-agent" : args[0]);
  options.String("gateway", "Gateway IP address");
  options.String("ou", "Organizational Unit (UUID)");
  options.String("cluster-name", "Kubernetes cluster name (optional, auto-detected)");
  options.String("kubeconfig", "Path to kubeconfig file (optional, auto-detected)");
  options.String("token", "Gateway JWT token for OIDC authentication (from Keycloak)");
  options.String("api-key-id", "API key client ID (exchanges for gateway token automatically)");
  options.String("api-key-secret", "API key client secret");
  options.Bool("version", "Show version");
  options.Bool("dry-run", "Print the manifest instead of applying it");
  options.Bool("uninstall", "Remove the agent and its cluster-wide access rights");
  options.Bool("status", "Report whether the installed agent is ready, and why not");

  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  flags::ParseOutcome parsed = options.Parse(rest);
  switch (parsed.status) {
    case flags::ParseStatus::kError:
      out.Err(parsed.message);
      return 2;
    case flags::ParseStatus::kHelp:
      out.Err(parsed.message);
      return 0;
    case flags::ParseStatus::kOk:
      break;
  }

  if (options.GetBool("version")) {
    out.Out(std::string("Zandrel K8s Agent v") + Version + "\n");
    return 0;
  }
  if (rest.empty()) {
    out.Out(HelpScreen());
    return 0;
  }
  if (std::string usage = UsageError(options); !usage.empty()) {
    out.Err(usage);
    return 2;
  }
  const bool status = options.GetBool("status");
  const bool uninstall = options.GetBool("uninstall");
  const bool dryRun = options.GetBool("dry-run");

  installer::kubeconfigOverride = options.GetString("kubeconfig");
  if (auto checked = installer::CheckKubeconfigOverride(); !checked) {
    // A dry uninstall runs nothing, but it stands for the real one, which would stop here.
    const char* prefix = status      ? "[ERROR] Status failed: "
                         : uninstall ? "[ERROR] Uninstall failed: "
                                     : "[ERROR] Deployment failed: ";
    out.Err(prefix + checked.error().message + "\n");
    return 1;
  }
  if (status) return RunStatus(platform);
  if (uninstall) return RunUninstall(platform, dryRun);

  installer::Config config{
      .GatewayIP = options.GetString("gateway"),
      .OrganizationalUnit = options.GetString("ou"),
      .ClusterName = options.GetString("cluster-name"),
      .GatewayToken = OptionOrEnvironment(options, "token", platform.env, kTokenVariable),
      .APIKeyID = options.GetString("api-key-id"),
      .APIKeySecret =
          OptionOrEnvironment(options, "api-key-secret", platform.env, kApiKeySecretVariable),
  };

  if (dryRun) return RunDryRun(config, platform);

  out.Out(Banner());
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto deployed = installer.Deploy();
  if (!deployed) {
    out.Err("[ERROR] Deployment failed: " + deployed.error().message + "\n");
    return 1;
  }
  if (*deployed == installer::AgentState::kNotRunning) {
    out.Err("[ERROR] Agent applied but not running: see the diagnosis above\n");
    return 3;
  }
  if (*deployed == installer::AgentState::kUnread) {
    out.Err("[ERROR] Agent applied but not ready, and the diagnosis could not read the cluster: " +
            deployed->unreadReason + "\n");
    return 3;
  }
  out.Out("[INFO] K8s cluster agent deployed successfully!\n");
  return 0;
}

}  // namespace app
