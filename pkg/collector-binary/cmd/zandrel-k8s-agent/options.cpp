#include "zandrel-k8s-agent/options.hpp"

#include <algorithm>

#include "installer/common/agent_settings.hpp"
#include "installer/common/checks.hpp"
#include "text/go_duration.hpp"
#include "text/go_quote.hpp"
#include "text/strings.hpp"
#include "text/wrap.hpp"
#include "zandrel-k8s-agent/app.hpp"
#include "zandrel-k8s-agent/gateway_address.hpp"

namespace app {
namespace {

// The help screen fits a terminal of this width.
constexpr size_t kScreenColumns = 80;

// The parser, its listing, the help screen and the completion scripts are all made from this
// table, in this order.
constexpr OptionText kOptions[] = {
    {"gateway", "", "address", "Gateway host name or IP address, optionally with :port"},
    {"ou", "", "unit", "Organizational unit (UUID)"},
    {"token", "", "token", "Gateway token; prefer ZANDREL_GATEWAY_TOKEN"},
    {"api-key-id", "", "id", "API key client ID, exchanged for the gateway token"},
    {"api-key-secret", "", "secret", "API key client secret; prefer ZANDREL_API_KEY_SECRET"},
    {"token-secret", "", "name[:key]",
     "Secret in the agent namespace, owned by you, that holds the gateway token"},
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
    {"output", "o", "format", "Output of --status: json or yaml"},
    {"window", "", "duration", "Time between --status's two reads (default 45s)"},
    {"dry-run", "", "", "Print the manifest instead of applying it"},
    {"render", "", "", "Print a manifest for GitOps: no secret, no kubectl"},
    {"skip-preflight", "", "", "Apply without the server-side checks first"},
    {"skip-data-check", "", "", "Do not wait for the first data to reach the gateway"},
    {"status", "", "", "Report whether the installed agent is ready, and why not"},
    {"uninstall", "", "", "Remove the agent and its cluster-wide access rights"},
    {"completion", "", "shell", "Print the completion script for bash, zsh or fish"},
    {"version", "", "", "Show version"},
};

constexpr std::string_view kKubeletAddresses[] = {"name", "ip"};

// What a render cannot do without: it detects nothing, so the cluster's name is given too, and
// it writes no token, so the agents read theirs from the operator's Secret.
constexpr std::string_view kRenderNeeds[] = {"gateway", "ou", "cluster-name", "token-secret"};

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

// "NAME[:KEY]": a Secret's name, and a key as Kubernetes allows it in a Secret's data. The
// tool's own token Secret cannot be named: a later install would write over it.
bool IsUsableTokenSecret(std::string_view setting) {
  const installer::TokenSecretRef ref = installer::SplitTokenSecret(setting);
  if (!IsDnsSubdomain(ref.name) || ref.name == installer::kOwnTokenSecret) return false;
  const std::string_view key = ref.key;
  if (key.empty() || key.size() > 253 || key == "." || key.starts_with("..")) return false;
  return std::ranges::all_of(
      key, [](char c) { return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool IsKubeletAddress(std::string_view mode) {
  return std::ranges::find(kKubeletAddresses, mode) != std::end(kKubeletAddresses);
}

// Judged by character, not by byte: the bytes of "日" are no control characters, though one of
// them lies in the C1 range. A byte that is not UTF-8 is not a name either.
bool HoldsControl(std::string_view name) {
  for (size_t at = 0; at < name.size();) {
    const text::DecodedRune decoded = text::DecodeRune(name.substr(at));
    if (!decoded.valid || text::IsControl(decoded.rune)) return true;
    at += decoded.size;
  }
  return false;
}

}  // namespace

std::span<const OptionText> OptionTable() { return kOptions; }

std::vector<std::string> OptionSpellings(std::string_view dashes) {
  std::vector<std::string> spellings;
  for (const OptionText& option : kOptions)
    for (std::string_view name : {option.name, option.letter})
      if (!name.empty() && (dashes == "-" || name.size() > 1))
        spellings.push_back(std::string(dashes) + std::string(name));
  spellings.push_back(std::string(dashes) + "help");
  if (dashes == "-") spellings.push_back("-h");
  return spellings;
}

bool TakesValue(std::string_view name) {
  return std::ranges::any_of(kOptions, [&](const OptionText& option) {
    return !option.value.empty() && !name.empty() && (option.name == name || option.letter == name);
  });
}

ValueChoices OptionValues(std::string_view name) {
  using Kind = ValueChoices::Kind;
  if (name == "kubeconfig") return {Kind::kFiles, {}};
  if (name == "context") return {Kind::kContexts, {}};
  if (name == "kubelet-address") return {Kind::kWords, kKubeletAddresses};
  if (name == "output" || name == "o") return {Kind::kWords, kOutputFormats};
  if (name == "completion") return {Kind::kWords, kShells};
  return {};
}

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
      "Deploys the Kubernetes cluster monitoring DaemonSet (kubeletstats, k8s_cluster,\n"
      "k8s events).\n"
      "\n"
      "Usage:\n"
      "  zandrel-k8s-agent --gateway address --ou unit [options]\n"
      "  zandrel-k8s-agent --status [-o json|yaml] [--kubeconfig file] [--context name]\n"
      "  zandrel-k8s-agent --uninstall [--dry-run] [--kubeconfig file] "
      "[--context name]\n"
      "  zandrel-k8s-agent --render --gateway address --ou unit --cluster-name name\n"
      "  zandrel-k8s-agent --completion bash|zsh|fish\n"
      "\n"
      "Options:\n";
  // Each meaning wrapped at a word, its further lines indented to where it began.
  for (const auto& [entry, help] : entries)
    screen += text::WrapAfter("  " + entry + std::string(width + 2 - entry.size(), ' '), help,
                              kScreenColumns);
  return screen +
         "\n"
         "Environment:\n" +
         text::WrapAfter("  ZANDREL_GATEWAY_TOKEN   ",
                         "Gateway token, used when --token is not given", kScreenColumns) +
         text::WrapAfter("  ZANDREL_API_KEY_SECRET  ",
                         "API key client secret, used when --api-key-secret is not given",
                         kScreenColumns) +
         "\n"
         "Exit status:\n"
         "  0  success, also after a wait that ran out without a definite failure\n"
         "  1  failure: the reason follows [ERROR] on standard error\n"
         "  2  usage error\n"
         "  3  applied, but not running or not sending (the lines above say why);\n"
         "     with --status: not ready\n";
}

ValueProblem FitValueProblem(std::string_view name, const std::string& value,
                             const installer::Redactor& redactor) {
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
      {"token-secret", IsUsableTokenSecret, "token secret",
       "give NAME[:KEY], a Secret's name (lower-case letters, digits, '-' and '.', not "
       "zdr-k8s-agent-token) and a key (letters, digits, '-', '_' and '.')"},
  };
  if (name == "proxy" && installer::ProxyUserInfoNeedsEscapes(value))
    return {"invalid proxy URL",
            "percent-encode reserved characters in the user and password (%2F for /, %40 for @)"};
  for (const auto& check : kChecks) {
    if (check.name != name || value.empty() || check.usable(value)) continue;
    // A proxy's password is never shown, not even in a mistyped URL.
    return {"invalid " + std::string(check.what) + " " + text::GoQuote(Echoed(value, redactor)),
            check.expected};
  }
  return {};
}

namespace {

// The first fitting option with a bad value, for standard error; empty when there is none.
std::string FitUsageError(const flags::FlagSet& options, const installer::Redactor& redactor) {
  for (const installer::SettingField& setting : installer::SettingFields()) {
    const ValueProblem problem =
        FitValueProblem(setting.name, options.GetString(std::string(setting.name)), redactor);
    if (!problem.what.empty())
      return problem.what + ": " + problem.expected + "\n" + options.Listing();
  }
  return "";
}

// What a --render run is also given that a render cannot honour, or what it lacks; "" when
// nothing. A render reads nothing from a cluster and writes no secret: Git would keep it.
std::string RenderUsageError(const flags::FlagSet& options, const installer::Environment& env) {
  if (!options.GetBool("render")) return "";
  for (std::string_view option : {"token", "api-key-id", "api-key-secret", "status", "uninstall",
                                  "dry-run", "context", "kubeconfig"}) {
    const std::string name(option);
    const bool given = TakesValue(option) ? options.Given(name) : options.GetBool(name);
    if (given) return "--render cannot be combined with --" + name;
  }
  for (std::string_view variable : {kTokenVariable, kApiKeySecretVariable})
    if (!env.Get(variable).empty())
      return "--render cannot be combined with " + std::string(variable) + ": unset it";
  if (installer::ProxyHasPassword(options.GetString("proxy")))
    return "--render cannot write a proxy password: put the proxy URL in the token Secret under "
           "the key proxy-url";
  std::string missing;
  for (std::string_view option : kRenderNeeds)
    if (options.GetString(std::string(option)).empty())
      missing += (missing.empty() ? "--" : ", --") + std::string(option);
  if (!missing.empty()) return "missing required option: " + missing;
  return "";
}

// What a --token-secret run is also given that would set the token another way; "" when
// nothing is. The agents read their token from the operator's Secret alone, and the tool
// writes none, so a proxy password would have nowhere to go.
std::string TokenSecretConflict(const flags::FlagSet& options, const installer::Environment& env) {
  const std::string secret = options.GetString("token-secret");
  if (secret.empty()) return "";
  const std::string cannot = "--token-secret cannot be combined with ";
  for (std::string_view option : {"token", "api-key-id", "api-key-secret"})
    if (!options.GetString(std::string(option)).empty()) return cannot + "--" + std::string(option);
  for (std::string_view variable : {kTokenVariable, kApiKeySecretVariable})
    if (!env.Get(variable).empty()) return cannot + std::string(variable) + ": unset it";
  if (installer::ProxyHasPassword(options.GetString("proxy")))
    return cannot + "a proxy password: put the proxy URL under key proxy-url in Secret " +
           installer::SplitTokenSecret(secret).name + " instead";
  return "";
}

// The options whose values are secrets, and so never shown, whatever the parser says of them.
constexpr std::string_view kSecretOptions[] = {"token", "api-key-secret", "proxy"};

}  // namespace

std::string Echoed(std::string_view typed, const installer::Redactor& redactor) {
  return redactor.Apply(installer::ProxyWithoutPassword(typed));
}

std::string UsageError(const flags::FlagSet& options, const installer::Environment& env,
                       const installer::Redactor& redactor) {
  const auto quoted = [&](std::string_view typed) {
    return text::GoQuote(Echoed(typed, redactor));
  };
  // A text option takes the next argument whatever it is, so "--token --dry-run" would set the
  // token to "--dry-run" and apply for real: an option name is never a value. Only the name is
  // shown: after its "=" may stand a secret, as in "--token --api-key-secret=...".
  for (const std::string& name : options.TextOptions()) {
    if (std::string value = options.GetString(name); options.NamesAnOption(value))
      return "option --" + name + " needs a value: " + quoted(value.substr(0, value.find('='))) +
             " is an option\n" + options.Listing();
  }
  // The tool takes no words after its options: one there most likely swallowed the options
  // that follow it (parsing stops at the first), "--dry-run" among them.
  if (!options.Args().empty())
    return "unexpected argument " + quoted(options.Args().front()) + "\n" + options.Listing();
  // An empty name would mean the current context to kubectl, which is not what was asked for;
  // a control byte could only be a mistake, or text made to garble the terminal.
  if (options.Given("context")) {
    const std::string context = options.GetString("context");
    if (context.empty()) return "option --context needs a name\n" + options.Listing();
    if (HoldsControl(context))
      return "invalid context " + quoted(context) + ": a name holds no control character\n" +
             options.Listing();
  }
  if (options.GetBool("status") && options.GetBool("uninstall"))
    return "--status and --uninstall cannot be combined\n" + options.Listing();
  const std::string output =
      options.GetString("o").empty() ? options.GetString("output") : options.GetString("o");
  if (!output.empty() && std::ranges::find(kOutputFormats, output) == std::end(kOutputFormats))
    return "invalid output format " + quoted(output) + ": give json or yaml\n" + options.Listing();
  if (!output.empty() && !options.GetBool("status"))
    return "--output is only for --status\n" + options.Listing();
  if (options.Given("window")) {
    const std::string window = options.GetString("window");
    auto parsed = text::ParseGoDuration(window);
    if (!parsed || parsed->count() < 0 || *parsed > installer::kLongestWindow)
      return "invalid window " + text::GoQuote(window) +
             ": give a duration from 0s to 10m, such as 45s\n" + options.Listing();
    if (!options.GetBool("status")) return "--window is only for --status\n" + options.Listing();
  }
  if (std::string limit = options.GetString("timeout"); !limit.empty()) {
    auto parsed = text::ParseGoDuration(limit);
    if (!parsed || parsed->count() <= 0)
      return "invalid timeout " + quoted(limit) + ": give a positive duration such as 90s or 5m\n" +
             options.Listing();
  }
  if (std::string fit = FitUsageError(options, redactor); !fit.empty()) return fit;
  if (std::string render = RenderUsageError(options, env); !render.empty())
    return render + "\n" + options.Listing();
  if (std::string conflict = TokenSecretConflict(options, env); !conflict.empty())
    return conflict + "\n" + options.Listing();
  if (options.GetBool("status") || options.GetBool("uninstall")) return "";  // no gateway, no unit

  const std::string gateway = options.GetString("gateway");
  std::string missing;
  if (gateway.empty()) missing = "--gateway";
  if (options.GetString("ou").empty()) missing += missing.empty() ? "--ou" : ", --ou";
  if (!missing.empty()) return "missing required option: " + missing + "\n" + options.Listing();
  if (!IsUsableGateway(gateway))
    return "invalid gateway " + quoted(gateway) +
           ": give a host name or IP address, optionally with :port\n" + options.Listing();
  // The exchange would post an empty secret, which the gateway can only refuse.
  if (!options.GetString("api-key-id").empty() && options.GetString("token").empty() &&
      env.Get(kTokenVariable).empty() && options.GetString("api-key-secret").empty() &&
      env.Get(kApiKeySecretVariable).empty())
    return "--api-key-id needs --api-key-secret or ZANDREL_API_KEY_SECRET\n" + options.Listing();
  return "";
}

std::string OptionOrEnvironment(const flags::FlagSet& options, const std::string& name,
                                const installer::Environment& env, std::string_view variable) {
  std::string value = options.GetString(name);
  return value.empty() ? env.Get(variable) : value;
}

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

}  // namespace app
