#include "zandrel-k8s-agent/app.hpp"

#include "flags/flag_set.hpp"
#include "installer/common/kubeconfig.hpp"
#include "installer/kubernetes/uninstall.hpp"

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
         "\n"
         "Optional:\n"
         "  --cluster-name string  Kubernetes cluster name (auto-detected if omitted)\n"
         "  --kubeconfig string    Path to kubeconfig file (auto-detected if omitted)\n"
         "  --dry-run              Print the manifest instead of applying it\n"
         "  --status               Report whether the installed agent is ready, and why not\n"
         "  --uninstall            Remove the agent and its cluster-wide access rights\n"
         "  --version              Show version\n";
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
  return *ready ? 0 : 3;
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

}  // namespace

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
  if (std::string kubeconfig = options.GetString("kubeconfig"); !kubeconfig.empty())
    installer::kubeconfigOverride = kubeconfig;
  const bool dryRun = options.GetBool("dry-run");
  if (options.GetBool("status")) {
    if (options.GetBool("uninstall")) {
      out.Err("--status and --uninstall cannot be combined\n" + options.Listing());
      return 2;
    }
    return RunStatus(platform);
  }
  if (options.GetBool("uninstall")) return RunUninstall(platform, dryRun);
  if (options.GetString("gateway").empty() || options.GetString("ou").empty()) {
    out.Out(HelpScreen());
    return 0;
  }

  installer::Config config{
      .GatewayIP = options.GetString("gateway"),
      .OrganizationalUnit = options.GetString("ou"),
      .ClusterName = options.GetString("cluster-name"),
      .GatewayToken = options.GetString("token"),
      .APIKeyID = options.GetString("api-key-id"),
      .APIKeySecret = options.GetString("api-key-secret"),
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
  out.Out("[INFO] K8s cluster agent deployed successfully!\n");
  return 0;
}

}  // namespace app
