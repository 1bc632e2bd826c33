#include "zandrel-k8s-agent/app.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "flags/flag_set.hpp"
#include "installer/common/kubeconfig.hpp"
#include "installer/kubernetes/uninstall.hpp"
#include "text/go_quote.hpp"

namespace app {
namespace {

constexpr const char* kDeploymentFailed = "[ERROR] Deployment failed: ";
constexpr const char* kUninstallFailed = "[ERROR] Uninstall failed: ";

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
         "  --skip-data-check      Do not wait for the first data to reach the gateway\n"
         "  --skip-preflight       Apply without the server-side checks first\n"
         "  --status               Report whether the installed agent is ready, and why not\n"
         "  --uninstall            Remove the agent and its cluster-wide access rights\n"
         "  --version              Show version\n";
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Dot-separated labels of 1 to 63 letters, digits and hyphens, none starting or ending with a
// hyphen, at most 253 bytes in all. A last label that reads as a number (decimal, or hexadecimal
// after "0x") would make URL parsers take the whole name for an IPv4 address in one of its old
// forms ("0x7f.1", "127.1"): such a name must be a dotted-quad address instead.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  for (size_t start = 0; start <= name.size();) {
    size_t end = std::min(name.find('.', start), name.size());
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!IsAsciiAlnum(c) && c != '-') return false;
    last = label;
    start = end + 1;
  }
  std::string_view digits = last;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x') {
    digits.remove_prefix(2);
    return !std::ranges::all_of(
        digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return !std::ranges::all_of(digits, IsAsciiDigit);
}

// Four decimal numbers 0 to 255, without leading zeros (inet_pton's form).
bool IsIPv4Address(std::string_view text) {
  in_addr address;
  return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

bool IsIPv6Address(std::string_view text) {
  in6_addr address;
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// 1 to 65535 in decimal, without a leading zero.
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0' || !std::ranges::all_of(text, IsAsciiDigit))
    return false;
  return std::stoi(std::string(text)) <= 65535;
}

// The gateway becomes "https://" + gateway in the collectors' endpoints and the token exchange:
// it must be a host (a DNS name, an IPv4 address, or an IPv6 address in brackets) optionally
// followed by ":PORT", and nothing else, so that every URL parser reads the same host and port
// from it and none takes a part of it for a user, a path, a query or a fragment.
bool IsUsableGateway(std::string_view gateway) {
  std::string_view port;
  if (gateway.starts_with('[')) {
    size_t close = gateway.find(']');
    if (close == std::string_view::npos || !IsIPv6Address(gateway.substr(1, close - 1)))
      return false;
    port = gateway.substr(close + 1);
  } else {
    size_t colon = std::min(gateway.find(':'), gateway.size());
    std::string_view host = gateway.substr(0, colon);
    if (!IsIPv4Address(host) && !IsHostName(host)) return false;
    port = gateway.substr(colon);
  }
  if (port.empty()) return true;
  return port[0] == ':' && IsPort(port.substr(1));
}

// A secret is read from the environment when its option is not given, so that it need not
// stand in the process's command line, which every local user can read.
std::string OptionOrEnvironment(const flags::FlagSet& options, const std::string& name,
                                const installer::Environment& env, std::string_view variable) {
  std::string value = options.GetString(name);
  return value.empty() ? env.Get(variable) : value;
}

constexpr const char* kNoDataLine =
    "[ERROR] Agent running but its data does not reach the gateway: see above\n";

// The outcome of a run, unless one of the tool's own writes failed on the way: the operator
// did not see all the run said, so that failure is the run's error.
template <typename T>
installer::Result<T> UnlessAWriteFailed(const installer::Output& out,
                                        installer::Result<T> outcome) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  return outcome;
}

// The status of a run that has printed its last line: 1, with the error line, when a write
// failed. When standard error is what failed, the line is not even tried.
int Finish(installer::Output& out, std::string_view prefix, int status) {
  auto written = out.AllWritten();
  if (written) return status;
  out.Err(std::string(prefix) + written.error().message + "\n");
  return 1;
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
    if (!out.AllWritten()) return Finish(out, kUninstallFailed, 1);
    out.Err("[INFO] Dry run: nothing removed\n");
    return Finish(out, kUninstallFailed, 0);
  }
  out.Out(Banner());
  out.Out("Removing the agent...\n");
  auto removed = UnlessAWriteFailed(
      out, out.AllWritten() ? installer::Uninstall(platform.runner) : installer::Result<void>{});
  if (!removed) {
    out.Err(kUninstallFailed + removed.error().message + "\n");
    return 1;
  }
  out.Out("[INFO] K8s cluster agent removed\n");
  return Finish(out, kUninstallFailed, 0);
}

// One readiness check of the installed agent, with the report and, when it is not ready, the
// diagnosis. Needs no gateway or unit: nothing is rendered.
int RunStatus(installer::Platform& platform) {
  installer::Output& out = platform.out;
  out.Out(Banner());
  installer::Config config;
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto state = UnlessAWriteFailed(out, installer.ReportStatus());
  if (!state) {
    out.Err("[ERROR] Status failed: " + state.error().message + "\n");
    return 1;
  }
  if (*state == installer::AgentState::kUnread) {
    out.Err("[ERROR] Agent not ready, and the diagnosis could not read the cluster: " +
            state->unreadReason + "\n");
    return 3;
  }
  if (*state == installer::AgentState::kNoData) out.Err(kNoDataLine);
  return *state == installer::AgentState::kRunning ? 0 : 3;
}

// Renders the manifest onto standard output, which then carries nothing else.
int RunDryRun(installer::Config& config, installer::Platform& platform) {
  installer::ErrOnlyOutput progress(platform.out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper,
                            platform.fetchToken};
  progress.Out(Banner());
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto manifest = UnlessAWriteFailed(platform.out, installer.Render());
  if (!manifest) {
    platform.out.Err(kDeploymentFailed + manifest.error().message + "\n");
    return 1;
  }
  platform.out.Out(*manifest);
  if (!platform.out.AllWritten()) return Finish(platform.out, kDeploymentFailed, 1);
  progress.Out("[INFO] Dry run: manifest printed, nothing applied\n");
  return Finish(platform.out, kDeploymentFailed, 0);
}

// What stops a parsed command line from running, for standard error; empty when nothing does.
std::string UsageError(const flags::FlagSet& options) {
  // A text option takes the next argument whatever it is, so "--token --dry-run" would set the
  // token to "--dry-run" and apply for real: an option name is never a value. Only the name is
  // shown: after its "=" may stand a secret, as in "--token --api-key-secret=...".
  for (const std::string& name : options.TextOptions()) {
    if (std::string value = options.GetString(name); options.NamesAnOption(value))
      return "option --" + name +
             " needs a value: " + text::GoQuote(value.substr(0, value.find('='))) +
             " is an option\n" + options.Listing();
  }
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
  options.Bool("skip-data-check", "Do not wait for the first data to reach the gateway");
  options.Bool("skip-preflight", "Apply without the server-side checks first");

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
    return Finish(out, "[ERROR] ", 0);
  }
  if (rest.empty()) {
    out.Out(HelpScreen());
    return Finish(out, "[ERROR] ", 0);
  }
  if (std::string usage = UsageError(options); !usage.empty()) {
    out.Err(usage);
    return 2;
  }
  const bool status = options.GetBool("status");
  const bool uninstall = options.GetBool("uninstall");
  const bool dryRun = options.GetBool("dry-run");

  installer::kubeconfigOverride = options.GetString("kubeconfig");
  if (auto checked = installer::CheckNamedKubeconfig(platform.env); !checked) {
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
      .SkipPreflight = options.GetBool("skip-preflight"),
  };

  if (dryRun) return RunDryRun(config, platform);

  out.Out(Banner());
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto deployed = UnlessAWriteFailed(
      out, installer.Deploy(options.GetBool("skip-data-check") ? installer::DataCheck::kSkip
                                                               : installer::DataCheck::kRun));
  if (!deployed) {
    out.Err("[ERROR] Deployment failed: " + deployed.error().message + "\n");
    return 1;
  }
  if (*deployed == installer::AgentState::kNotRunning) {
    out.Err("[ERROR] Agent applied but not running: see the diagnosis above\n");
    return Finish(out, kDeploymentFailed, 3);
  }
  if (*deployed == installer::AgentState::kUnread) {
    out.Err("[ERROR] Agent applied but not ready, and the diagnosis could not read the cluster: " +
            deployed->unreadReason + "\n");
    return 3;
  }
  if (*deployed == installer::AgentState::kNoData) {
    out.Err(kNoDataLine);
    return Finish(out, kDeploymentFailed, 3);
  }
  out.Out("[INFO] K8s cluster agent deployed successfully!\n");
  return Finish(out, kDeploymentFailed, 0);
}

}  // namespace app
