#include "zandrel-k8s-agent/app.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "flags/flag_set.hpp"
#include "installer/common/cluster_reach.hpp"
#include "installer/common/cluster_target.hpp"
#include "installer/common/kubeconfig.hpp"
#include "installer/common/printed_command.hpp"
#include "installer/common/redactor.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/reachability.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "installer/kubernetes/uninstall.hpp"
#include "text/display.hpp"
#include "text/go_duration.hpp"
#include "text/go_quote.hpp"
#include "text/shell_word.hpp"
#include "text/rfc3339.hpp"
#include "text/strings.hpp"

namespace app {
namespace {

// One entry per option: its name, the one-letter name that stands for it too (or ""), the word
// for its value ("" for a switch) and its help text. The parser, its listing and the help screen
// are all made from this table, in this order.
struct OptionText {
  std::string_view name, letter, value, help;
};
constexpr OptionText kOptions[] = {
    {"gateway", "", "address", "Gateway host name or IP address, optionally with :port"},
    {"ou", "", "unit", "Organizational unit (UUID)"},
    {"token", "", "token", "Gateway token; prefer ZANDREL_GATEWAY_TOKEN"},
    {"api-key-id", "", "id", "API key client ID, exchanged for the gateway token"},
    {"api-key-secret", "", "secret", "API key client secret; prefer ZANDREL_API_KEY_SECRET"},
    {"cluster-name", "", "name", "Kubernetes cluster name (auto-detected if omitted)"},
    {"kubeconfig", "", "file", "Path to kubeconfig file (auto-detected if omitted)"},
    {"context", "", "name", "Kubeconfig context for every kubectl run (default: the current one)"},
    {"kubelet-address", "", "mode",
     "How the per-node agent reaches its kubelet: name (the node's name, default) or ip (the "
     "node's address)"},
    {"timeout", "", "duration",
     "Time limit of each wait for readiness, e.g. 90s or 5m (default 2m0s)"},
    // How the agent fits the cluster: kept on the installed agent for later runs.
    {"image-registry", "", "host[/path]",
     "Registry or mirror to pull both images from (path kept)"},
    {"image-pull-secret", "", "name", "Secret in the agent namespace to pull the images with"},
    {"proxy", "", "url", "HTTP(S) proxy to the gateway: http[s]://[user:pass@]host[:port]"},
    {"no-proxy", "", "list", "More hosts to reach without the proxy, comma-separated"},
    {"priority-class", "", "name", "PriorityClass of both agents' pods"},
    {"agent-memory", "", "size", "Memory limit of the per-node agent, e.g. 1Gi (default 800Mi)"},
    {"cluster-agent-memory", "", "size", "Memory limit of the cluster agent (default 512Mi)"},
    {"output", "o", "format", "Output of --status: json"},
    {"dry-run", "", "", "Print the manifest instead of applying it"},
    {"skip-preflight", "", "", "Apply without the server-side checks first"},
    {"skip-data-check", "", "", "Do not wait for the first data to reach the gateway"},
    {"status", "", "", "Report whether the installed agent is ready, and why not"},
    {"uninstall", "", "", "Remove the agent and its cluster-wide access rights"},
    {"version", "", "", "Show version"},
};

void RegisterOptions(flags::FlagSet& options) {
  for (const OptionText& option : kOptions)
    for (std::string_view name : {option.name, option.letter}) {
      if (name.empty()) continue;
      if (option.value.empty())
        options.Bool(std::string(name), std::string(option.help));
      else
        options.String(std::string(name), std::string(option.help));
    }
}

constexpr const char* kDeploymentFailed = "[ERROR] Deployment failed: ";
constexpr const char* kUninstallFailed = "[ERROR] Uninstall failed: ";
constexpr const char* kStatusFailed = "[ERROR] Status failed: ";
// Before the reason the diagnosis could not read the pods, with --status.
constexpr const char* kStatusUnread =
    "Agent not ready, and the diagnosis could not read the cluster: ";

std::string HelpScreen() {
  std::vector<std::pair<std::string, std::string_view>> entries;
  for (const OptionText& option : kOptions) {
    std::string entry = option.letter.empty() ? "" : "-" + std::string(option.letter) + ", ";
    entry += "--" + std::string(option.name);
    if (!option.value.empty()) entry += " " + std::string(option.value);
    entries.emplace_back(std::move(entry), option.help);
  }
  entries.emplace_back("-h, --help", "Show this help");
  size_t width = 0;
  for (const auto& [entry, help] : entries) width = std::max(width, entry.size());

  std::string screen =
      std::string("Zandrel K8s Agent v") + Version +
      "\n"
      "\n"
      "Deploys the Kubernetes cluster monitoring DaemonSet (kubeletstats, "
      "k8s_cluster, k8s events).\n"
      "\n"
      "Usage:\n"
      "  zandrel-k8s-agent --gateway address --ou unit [options]\n"
      "  zandrel-k8s-agent --status [-o json] [--kubeconfig file] [--context name]\n"
      "  zandrel-k8s-agent --uninstall [--dry-run] [--kubeconfig file] "
      "[--context name]\n"
      "\n"
      "Options:\n";
  for (const auto& [entry, help] : entries)
    screen += "  " + entry + std::string(width + 2 - entry.size(), ' ') + std::string(help) + "\n";
  return screen +
         "\n"
         "Environment:\n"
         "  ZANDREL_GATEWAY_TOKEN   Gateway token, used when --token is not given\n"
         "  ZANDREL_API_KEY_SECRET  API key client secret, used when --api-key-secret is not "
         "given\n"
         "\n"
         "Exit status:\n"
         "  0  success, also after a wait that ran out without a definite failure\n"
         "  1  failure: the reason follows [ERROR] on standard error\n"
         "  2  usage error\n"
         "  3  applied, but not running or not sending (the lines above say why);\n"
         "     with --status: not ready\n";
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

// A lower-case DNS-1123 subdomain, as Kubernetes names Secrets and PriorityClasses.
bool IsDnsSubdomain(std::string_view name) {
  auto lowerOrDigit = [](char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'z'); };
  if (name.empty() || name.size() > 253 || !lowerOrDigit(name.front()) ||
      !lowerOrDigit(name.back()))
    return false;
  return std::ranges::all_of(name, [&](char c) { return lowerOrDigit(c) || c == '-' || c == '.'; });
}

// HOST[:PORT][/PATH], the path of lower-case letters, digits and the separators . _ - between
// them, as an image reference's repository path is written.
bool IsUsableRegistry(std::string_view registry) {
  size_t slash = registry.find('/');
  if (!IsUsableGateway(registry.substr(0, slash))) return false;
  if (slash == std::string_view::npos) return true;
  for (std::string_view path = registry.substr(slash + 1);;) {
    size_t end = std::min(path.find('/'), path.size());
    std::string_view part = path.substr(0, end);
    if (part.empty() || !IsAsciiAlnum(part.front()) || !IsAsciiAlnum(part.back())) return false;
    for (char c : part)
      if (!(IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-'))
        return false;
    if (end == path.size()) return true;
    path.remove_prefix(end + 1);
  }
}

bool IsUsableProxy(std::string_view url) {
  auto parts = installer::SplitProxyUrl(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  if (parts->hasUserInfo && (parts->userInfo.empty() || parts->userInfo.starts_with(':')))
    return false;
  return (parts->rest.empty() || parts->rest == "/") && IsUsableGateway(parts->hostPort);
}

// Host names, addresses, CIDR ranges or domain suffixes (".corp"), separated by commas.
bool IsUsableNoProxy(std::string_view list) {
  for (;;) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view entry = list.substr(0, comma);
    if (entry.empty()) return false;
    for (char c : entry)
      if (!IsAsciiAlnum(c) && std::string_view(".-:/*[]_").find(c) == std::string_view::npos)
        return false;
    if (comma == list.size()) return true;
    list.remove_prefix(comma + 1);
  }
}

bool IsUsableMemory(std::string_view quantity) {
  auto bytes = installer::MemoryQuantityBytes(quantity);
  return bytes && *bytes >= installer::kLeastAgentMemory && *bytes <= installer::kMostAgentMemory;
}

// What is wrong with a fitting setting's value: "invalid WHAT \"VALUE\"" and what is expected
// instead; empty when nothing is. An empty value is always good: it returns the setting to its
// default.
struct ValueProblem {
  std::string what;
  std::string expected;
};
bool IsKubeletAddress(std::string_view mode) { return mode == "name" || mode == "ip"; }

ValueProblem FitValueProblem(std::string_view name, const std::string& value) {
  const struct {
    std::string_view name;
    bool (*usable)(std::string_view);
    const char* what;
    const char* expected;
  } kChecks[] = {
      {"kubelet-address", IsKubeletAddress, "kubelet address", "give name or ip"},
      {"image-registry", IsUsableRegistry, "image registry",
       "give HOST[:PORT][/PATH], without a scheme"},
      {"image-pull-secret", IsDnsSubdomain, "image pull secret",
       "give a Secret's name: lower-case letters, digits, '-' and '.'"},
      {"proxy", IsUsableProxy, "proxy", "give http[s]://[user:password@]host[:port]"},
      {"no-proxy", IsUsableNoProxy, "no-proxy list",
       "give host names, addresses or CIDR ranges, separated by commas"},
      {"priority-class", IsDnsSubdomain, "priority class",
       "give a PriorityClass's name: lower-case letters, digits, '-' and '.'"},
      {"agent-memory", IsUsableMemory, "agent memory",
       "give an integer with Ki, Mi, Gi, k, M or G, from 128Mi to 64Gi"},
      {"cluster-agent-memory", IsUsableMemory, "cluster agent memory",
       "give an integer with Ki, Mi, Gi, k, M or G, from 128Mi to 64Gi"},
  };
  for (const auto& check : kChecks) {
    if (check.name != name || value.empty() || check.usable(value)) continue;
    // A proxy's password is never shown, not even in a mistyped URL.
    const std::string shown = name == "proxy" ? installer::ProxyWithoutPassword(value) : value;
    return {"invalid " + std::string(check.what) + " " + text::GoQuote(shown), check.expected};
  }
  return {};
}

// The first fitting option with a bad value, for standard error; empty when there is none.
std::string FitUsageError(const flags::FlagSet& options) {
  for (const installer::SettingField& setting : installer::SettingFields()) {
    const ValueProblem problem =
        FitValueProblem(setting.name, options.GetString(std::string(setting.name)));
    if (!problem.what.empty())
      return problem.what + ": " + problem.expected + "\n" + options.Listing();
  }
  return "";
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
constexpr const char* kNotReadyLine =
    "[ERROR] Agent installed but not ready: see the diagnosis above\n";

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
    const std::string kubectl = installer::PrintedCommand("kubectl", platform.runner.Printed());
    for (const auto& args : installer::UninstallCommands()) {
      std::string line = kubectl;
      for (const auto& arg : args) line += " " + text::ShellWord(arg);
      out.Out(line + "\n");
    }
    if (!out.AllWritten()) return Finish(out, kUninstallFailed, 1);
    out.Err("[INFO] Dry run: nothing removed\n");
    return Finish(out, kUninstallFailed, 0);
  }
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

nlohmann::json CountJson(const installer::Count& count) {
  return count ? nlohmann::json(*count) : nlohmann::json(nullptr);
}

// A counter as a JSON number: whole when it is whole, null when it was not read.
nlohmann::json CounterJson(const std::optional<double>& value) {
  if (!value) return nullptr;
  if (std::isfinite(*value) && *value == std::trunc(*value) && std::abs(*value) < 9.0e15)
    return static_cast<std::int64_t>(*value);
  return *value;  // NaN and the infinities come out as null
}

// Names from the cluster in the JSON object are escaped and cut as on the terminal.
constexpr size_t kShownJsonBytes = 200;

// The status as one JSON object: the readings, the data flow of the pods read, the findings
// when not ready, the error when the check failed or could not diagnose.
std::string StatusJson(int status, const std::string& error,
                       const installer::StatusReading* reading, const installer::DataFlow* flow,
                       const installer::Diagnosis* diagnosis,
                       const installer::Result<installer::InstalledAgent>* installed = nullptr) {
  nlohmann::json object = nlohmann::json::object();
  object["status"] = status;
  if (!error.empty()) object["error"] = error;
  object["installed"] = nullptr;
  if (installed && *installed) {
    const installer::InstalledAgent& agent = **installed;
    auto orNull = [](const std::string& text) {
      return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
    };
    nlohmann::json settings = nullptr;
    if (agent.settings) {
      settings = nlohmann::json::object();
      for (const installer::SettingField& setting : installer::SettingFields())
        if (const std::string& value = agent.settings->settings.*setting.field; !value.empty())
          settings[std::string(setting.name)] = value;
      if (agent.settings->proxyHadPassword) settings["proxy-password"] = true;
    }
    object["installed"] = {{"by", orNull(agent.installedBy)},  {"at", orNull(agent.installedAt)},
                           {"gateway", agent.gateway},         {"unit", agent.unit},
                           {"clusterName", agent.clusterName}, {"settings", settings}};
  }
  object["daemonSet"] = nullptr;
  object["deployment"] = nullptr;
  if (reading) {
    const installer::DaemonSetReading& d = reading->daemonSet;
    object["daemonSet"] = {{"ready", d.Ready()},
                           {"desired", CountJson(d.desired)},
                           {"updated", CountJson(d.updated)},
                           {"readyPods", CountJson(d.ready)}};
    const installer::DeploymentReading& c = reading->deployment;
    object["deployment"] = {{"ready", c.Ready()},
                            {"updated", CountJson(c.updated)},
                            {"readyReplicas", CountJson(c.ready)}};
  }
  object["dataFlow"] = nlohmann::json::array();
  if (flow)
    for (const installer::PodDataFlow& pod : flow->pods) {
      nlohmann::json missing = nlohmann::json::array();
      for (const installer::MissingSignal& signal : pod.missing)
        missing.push_back(
            {{"signal", installer::SignalKey(signal.signal)}, {"cause", signal.cause}});
      object["dataFlow"].push_back(
          {{"pod", text::ShowSafely(pod.name, kShownJsonBytes)},
           {"node", text::ShowSafely(pod.node, kShownJsonBytes)},
           {"metricPointsSent", CounterJson(pod.counters.metricPointsSent)},
           {"metricPointsFailed", CounterJson(pod.counters.metricPointsFailed)},
           {"logRecordsSent", CounterJson(pod.counters.logRecordsSent)},
           {"logRecordsFailed", CounterJson(pod.counters.logRecordsFailed)},
           {"kubeletMetricsScraped", CounterJson(pod.counters.kubeletScraped)},
           {"kubeletMetricsErrored", CounterJson(pod.counters.kubeletErrored)},
           {"missing", std::move(missing)}});
    }
  object["findings"] = nlohmann::json::array();
  if (diagnosis)
    for (const installer::Finding& finding : diagnosis->findings)
      object["findings"].push_back(
          {{"what", finding.what}, {"hint", finding.hint}, {"definite", finding.definite}});
  // Cluster text is shown escaped already; a byte that is still not UTF-8 is replaced, never
  // thrown over.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// --status -o json: the banner and the progress on standard error, the object alone on
// standard output. Statuses as without -o json.
int RunStatusJson(installer::Config& config, installer::Platform& platform) {
  installer::Output& out = platform.out;
  installer::ErrOnlyOutput progress(out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper};
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto reading = UnlessAWriteFailed(out, installer.ReadStatus());
  if (!reading) {
    out.Out(StatusJson(1, reading.error().message, nullptr, nullptr, nullptr));
    out.Err(kStatusFailed + reading.error().message + "\n");
    return 1;
  }
  const auto installed = installer::ReadInstalledAgent(platform.runner);
  installer::DataFlow flow = installer::CheckDataFlow(platform.runner, platform.sleeper, progress,
                                                      installer::kStatusDataCheck);
  if (reading->Ready()) {
    const int status = flow.Failing() ? 3 : 0;
    out.Out(StatusJson(status, "", &*reading, &flow, nullptr, &installed));
    if (status == 3) out.Err(kNoDataLine);
    return Finish(out, kStatusFailed, status);
  }
  installer::Diagnosis diagnosis =
      installer::Diagnose(platform.runner, reading->daemonSet.DesiredPods(),
                          installed && installed->settings ? installed->settings->settings
                                                           : installer::AgentSettings{});
  // A failure found elsewhere says more than the pods that could not be read.
  const std::string unread = diagnosis.definiteFailure || diagnosis.podsUnread.empty()
                                 ? ""
                                 : kStatusUnread + diagnosis.podsUnread;
  out.Out(StatusJson(3, unread, &*reading, &flow, &diagnosis, &installed));
  out.Err(unread.empty() ? std::string(kNotReadyLine) : "[ERROR] " + unread + "\n");
  return Finish(out, kStatusFailed, 3);
}

// One readiness check of the installed agent, with the report and, when it is not ready, the
// diagnosis. Needs no gateway or unit: nothing is rendered.
int RunStatus(installer::Config& config, installer::Platform& platform) {
  installer::Output& out = platform.out;
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto state = UnlessAWriteFailed(out, installer.ReportStatus());
  if (!state) {
    out.Err(kStatusFailed + state.error().message + "\n");
    return 1;
  }
  if (*state == installer::AgentState::kUnread) {
    out.Err(std::string("[ERROR] ") + kStatusUnread + state->unreadReason + "\n");
    return 3;
  }
  if (*state == installer::AgentState::kNoData) out.Err(kNoDataLine);
  if (*state == installer::AgentState::kNotRunning) out.Err(kNotReadyLine);
  return *state == installer::AgentState::kRunning ? 0 : 3;
}

// The token the collectors will carry, the API-key exchange included: settled before any
// installer exists and before any file is written. A write that failed stops the run here:
// nothing is exchanged that the operator would not hear of.
installer::Result<void> SettleToken(installer::Config& config, installer::Output& out,
                                    const installer::TokenFetcher& fetchToken) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  return UnlessAWriteFailed(out, config.SettleGatewayToken(out, fetchToken));
}

// The settings the run applies, kept from the installed agent where not given, before anything
// is exchanged or changed. A write that failed stops the run here.
installer::Result<void> SettleSettings(installer::Config& config, installer::CommandRunner& runner,
                                       installer::Output& out, bool dryRun) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  auto settled =
      UnlessAWriteFailed(out, installer::SettleAgentSettings(config, runner, out, dryRun));
  if (!settled) return settled;
  // What the cluster recorded is checked as an option would be: it may have been edited there.
  for (const installer::SettingField& setting : installer::SettingFields())
    if (ValueProblem problem = FitValueProblem(setting.name, config.Settings.*setting.field);
        !problem.what.empty())
      return installer::Fail("the installed agent's record holds an " + problem.what + ": give --" +
                             std::string(setting.name) + " again");
  return {};
}

// Renders the manifest onto standard output, which then carries nothing else.
int RunDryRun(installer::Config& config, installer::Platform& platform,
              const installer::TokenFetcher& fetchToken, installer::Output& manifestOut,
              installer::Redactor& redactor) {
  installer::ErrOnlyOutput progress(platform.out);
  installer::Platform quiet{platform.env, platform.runner, progress, platform.sleeper};
  if (auto settled = SettleToken(config, progress, fetchToken); !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return 1;
  }
  redactor = installer::Redactor(installer::Secrets(config));  // the exchanged token too
  if (auto settled = SettleSettings(config, platform.runner, progress, true); !settled) {
    platform.out.Err(kDeploymentFailed + settled.error().message + "\n");
    return 1;
  }
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, quiet);
  auto manifest = UnlessAWriteFailed(platform.out, installer.Render());
  if (!manifest) {
    platform.out.Err(kDeploymentFailed + manifest.error().message + "\n");
    return 1;
  }
  // The manifest is the one text that is meant to carry the token: it goes to kubectl.
  manifestOut.Out(*manifest);
  if (!platform.out.AllWritten()) return Finish(platform.out, kDeploymentFailed, 1);
  progress.Out("[INFO] Dry run: manifest printed, nothing applied\n");
  return Finish(platform.out, kDeploymentFailed, 0);
}

// What stops a parsed command line from running, for standard error; empty when nothing does.
std::string UsageError(const flags::FlagSet& options, const installer::Environment& env) {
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
  // An empty name would mean the current context to kubectl, which is not what was asked for;
  // a control byte could only be a mistake, or text made to garble the terminal.
  if (options.Given("context")) {
    const std::string context = options.GetString("context");
    if (context.empty()) return "option --context needs a name\n" + options.Listing();
    if (std::ranges::any_of(context,
                            [](char c) { return text::IsControl(static_cast<unsigned char>(c)); }))
      return "invalid context " + text::GoQuote(context) + ": a name holds no control character\n" +
             options.Listing();
  }
  if (options.GetBool("status") && options.GetBool("uninstall"))
    return "--status and --uninstall cannot be combined\n" + options.Listing();
  const std::string output =
      options.GetString("o").empty() ? options.GetString("output") : options.GetString("o");
  if (!output.empty() && output != "json")
    return "invalid output format " + text::GoQuote(output) + ": only json is known\n" +
           options.Listing();
  if (!output.empty() && !options.GetBool("status"))
    return "--output is only for --status\n" + options.Listing();
  if (std::string limit = options.GetString("timeout"); !limit.empty()) {
    auto parsed = text::ParseGoDuration(limit);
    if (!parsed || parsed->count() <= 0)
      return "invalid timeout " + text::GoQuote(limit) +
             ": give a positive duration such as 90s or 5m\n" + options.Listing();
  }
  if (std::string fit = FitUsageError(options); !fit.empty()) return fit;
  if (options.GetBool("status") || options.GetBool("uninstall")) return "";  // no gateway, no unit

  const std::string gateway = options.GetString("gateway");
  std::string missing;
  if (gateway.empty()) missing = "--gateway";
  if (options.GetString("ou").empty()) missing += missing.empty() ? "--ou" : ", --ou";
  if (!missing.empty()) return "missing required option: " + missing + "\n" + options.Listing();
  if (!IsUsableGateway(gateway))
    return "invalid gateway " + text::GoQuote(gateway) +
           ": give a host name or IP address, optionally with :port\n" + options.Listing();
  // The exchange would post an empty secret, which the gateway can only refuse.
  if (!options.GetString("api-key-id").empty() && options.GetString("token").empty() &&
      env.Get(kTokenVariable).empty() && options.GetString("api-key-secret").empty() &&
      env.Get(kApiKeySecretVariable).empty())
    return "--api-key-id needs --api-key-secret or ZANDREL_API_KEY_SECRET\n" + options.Listing();
  return "";
}

// Colour only where a person reads it: a terminal that says it shows colour, and no NO_COLOR.
bool ShowsColour(const Seams& seams, installer::Stream stream) {
  const std::string term = seams.env.Get("TERM");
  return seams.out.IsTerminal(stream) && !term.empty() && term != "dumb" &&
         seams.env.Get("NO_COLOR").empty();
}

// The options whose values are secrets, and so never shown, whatever the parser says of them.
constexpr std::string_view kSecretOptions[] = {"token", "api-key-secret", "proxy"};

// The secret values on the command line and in the environment, read before the parser has
// settled anything: its errors may quote any argument ("bad flag syntax: ---token=...").
std::vector<std::string> SecretsOnCommandLine(const std::vector<std::string>& args,
                                              const flags::FlagSet& options,
                                              const installer::Environment& env) {
  std::vector<std::string> secrets = {env.Get(kTokenVariable), env.Get(kApiKeySecretVariable)};
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with('-')) continue;
    while (arg.starts_with('-')) arg.remove_prefix(1);
    for (std::string_view name : kSecretOptions) {
      if (!arg.starts_with(name)) continue;
      std::string_view after = arg.substr(name.size());
      std::string value;
      if (after.starts_with('='))
        value = after.substr(1);
      else if (after.empty() && i + 1 < args.size() && !options.NamesAnOption(args[i + 1]))
        value = args[i + 1];  // an option name is refused as a value, and shown
      // Of a proxy's URL only the password is secret; its host is what a usage error names.
      secrets.push_back(name == "proxy" ? installer::ProxyPassword(value) : value);
    }
  }
  return secrets;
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
  installer::ColouredOutput coloured(seams.out, ShowsColour(seams, installer::Stream::kOut),
                                     ShowsColour(seams, installer::Stream::kErr));
  flags::FlagSet options(args.empty() ? "zandrel-k8s-agent" : args[0]);
  RegisterOptions(options);
  // Made again once the token is settled; every line the run prints goes through it.
  installer::Redactor redactor(SecretsOnCommandLine(args, options, seams.env));
  installer::RedactingOutput out(coloured, redactor);

  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  flags::ParseOutcome parsed = options.Parse(rest);
  switch (parsed.status) {
    case flags::ParseStatus::kError:
      out.Err(parsed.message);
      return 2;
    case flags::ParseStatus::kHelp:
      out.Out(HelpScreen());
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
  if (std::string usage = UsageError(options, seams.env); !usage.empty()) {
    out.Err(usage);
    return 2;
  }
  const bool status = options.GetBool("status");
  const bool uninstall = options.GetBool("uninstall");
  const bool dryRun = options.GetBool("dry-run");
  const bool json = !options.GetString("o").empty() || !options.GetString("output").empty();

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
      .SkipPreflight = options.GetBool("skip-preflight"),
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
    if (status && json) out.Out(StatusJson(1, message, nullptr, nullptr, nullptr));
    out.Err(prefix + message + "\n" + hint);
    return 1;
  };
  if (auto checked = installer::CheckNamedKubeconfig(seams.env, config.Kubeconfig); !checked)
    return failed(checked.error().message);
  std::unique_ptr<installer::CommandRunner> runner =
      seams.makeRunner({.kubeconfig = config.Kubeconfig, .context = config.Context}, out);
  installer::Platform platform{seams.env, *runner, out, seams.sleeper};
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
  // anything is read, applied or deleted.
  const auto unreachable = [&]() -> std::optional<int> {
    if (auto written = out.AllWritten(); !written) return failed(written.error().message);
    auto reached = UnlessAWriteFailed(out, installer::CheckReachable(*runner));
    if (reached) return std::nullopt;
    const bool cannotReach = reached.error().message.starts_with(installer::kCannotReach);
    return failed(reached.error().message,
                  cannotReach ? installer::UnreachableHint(runner->Printed()) : "");
  };
  if (status || (uninstall && !dryRun))
    if (auto stopped = unreachable()) return *stopped;

  if (status) return json ? RunStatusJson(config, platform) : RunStatus(config, platform);
  if (uninstall) return RunUninstall(platform, dryRun);
  if (dryRun) return RunDryRun(config, platform, seams.fetchToken, coloured, redactor);

  if (auto settled = SettleToken(config, out, seams.fetchToken); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return 1;
  }
  redactor = installer::Redactor(installer::Secrets(config));  // the exchanged token too
  if (auto stopped = unreachable()) return *stopped;
  if (auto settled = SettleSettings(config, platform.runner, out, false); !settled) {
    out.Err(kDeploymentFailed + settled.error().message + "\n");
    return 1;
  }
  installer::KubernetesInstaller installer = installer::NewKubernetesInstaller(config, platform);
  auto deployed = UnlessAWriteFailed(
      out, installer.Deploy(options.GetBool("skip-data-check") ? installer::DataCheck::kSkip
                                                               : installer::DataCheck::kRun));
  if (!deployed) {
    out.Err(kDeploymentFailed + deployed.error().message + "\n");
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
  if (*deployed == installer::AgentState::kNotReady) {
    // Images may still be pulling: no failure, but no success either.
    out.Out("[WARN] Agent applied but not ready after " + text::GoDuration(config.WaitLimit) +
            ", and no definite failure was found: check again with zandrel-k8s-agent --status" +
            installer::TargetOptions(platform.runner.Printed()) + "\n");
    return Finish(out, kDeploymentFailed, 0);
  }
  out.Out("[INFO] K8s cluster agent deployed successfully!\n");
  return Finish(out, kDeploymentFailed, 0);
}

}  // namespace app
