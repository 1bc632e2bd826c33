#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"

namespace e2e {
namespace {

const char kHelpScreen[] =
    "Zandrel K8s Agent v1.0.0\n"
    "\n"
    "Deploys the Kubernetes cluster monitoring DaemonSet (kubeletstats, k8s_cluster,\n"
    "k8s events).\n"
    "\n"
    "Usage:\n"
    "  zandrel-k8s-agent --gateway address --ou unit [options]\n"
    "  zandrel-k8s-agent --status [-o json|yaml] [--kubeconfig file] [--context name]\n"
    "  zandrel-k8s-agent --uninstall [--dry-run] [--kubeconfig file] [--context name]\n"
    "  zandrel-k8s-agent --render --gateway address --ou unit --cluster-name name\n"
    "  zandrel-k8s-agent --completion bash|zsh|fish\n"
    "\n"
    "Options:\n"
    "  --gateway address             Gateway host name or IP address, optionally with\n"
    "                                :port\n"
    "  --ou unit                     Organizational unit (UUID)\n"
    "  --token token                 Gateway token; prefer ZANDREL_GATEWAY_TOKEN\n"
    "  --api-key-id id               API key client ID, exchanged for the gateway\n"
    "                                token\n"
    "  --api-key-secret secret       API key client secret; prefer\n"
    "                                ZANDREL_API_KEY_SECRET\n"
    "  --token-secret name[:key]     Secret in the agent namespace, owned by you,\n"
    "                                that holds the gateway token\n"
    "  --cluster-name name           Kubernetes cluster name (auto-detected if\n"
    "                                omitted)\n"
    "  --kubeconfig file             Path to kubeconfig file (auto-detected if\n"
    "                                omitted)\n"
    "  --context name                Kubeconfig context for every kubectl run\n"
    "                                (default: the current one)\n"
    "  --kubelet-address mode        How the per-node agent reaches its kubelet: name\n"
    "                                (the node's name, default) or ip (the node's\n"
    "                                address)\n"
    "  --timeout duration            Time limit of each wait for readiness, e.g. 90s\n"
    "                                or 5m (default 2m0s)\n"
    "  --image-registry host[/path]  Registry or mirror to pull both images from\n"
    "                                (path kept)\n"
    "  --image-pull-secret name      Secret in the agent namespace to pull the images\n"
    "                                with\n"
    "  --proxy url                   HTTP(S) proxy to the gateway:\n"
    "                                http[s]://[user:pass@]host[:port]\n"
    "  --no-proxy list               More hosts to reach without the proxy,\n"
    "                                comma-separated\n"
    "  --priority-class name         PriorityClass of both agents' pods\n"
    "  --agent-memory size           Memory limit of the per-node agent, e.g. 1Gi\n"
    "                                (default 800Mi)\n"
    "  --cluster-agent-memory size   Memory limit of the cluster agent (default\n"
    "                                512Mi)\n"
    "  -o, --output format           Output of --status: json or yaml\n"
    "  --window duration             Time between --status's two reads (default 45s)\n"
    "  --dry-run                     Print the manifest instead of applying it\n"
    "  --render                      Print a manifest for GitOps: no secret, no\n"
    "                                kubectl\n"
    "  --skip-preflight              Apply without the server-side checks first\n"
    "  --skip-data-check             Do not wait for the first data to reach the\n"
    "                                gateway\n"
    "  --status                      Report whether the installed agent is ready, and\n"
    "                                why not\n"
    "  --uninstall                   Remove the agent and its cluster-wide access\n"
    "                                rights\n"
    "  --completion shell            Print the completion script for bash, zsh or\n"
    "                                fish\n"
    "  --version                     Show version\n"
    "  -h, --help                    Show this help\n"
    "\n"
    "Environment:\n"
    "  ZANDREL_GATEWAY_TOKEN   Gateway token, used when --token is not given\n"
    "  ZANDREL_API_KEY_SECRET  API key client secret, used when --api-key-secret is\n"
    "                          not given\n"
    "\n"
    "Exit status:\n"
    "  0  success, also after a wait that ran out without a definite failure\n"
    "  1  failure: the reason follows [ERROR] on standard error\n"
    "  2  usage error\n"
    "  3  applied, but not running or not sending (the lines above say why);\n"
    "     with --status: not ready\n";

std::string Listing(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -agent-memory string\n"
         "    \tMemory limit of the per-node agent, e.g. 1Gi (default 800Mi)\n"
         "  -api-key-id string\n"
         "    \tAPI key client ID, exchanged for the gateway token\n"
         "  -api-key-secret string\n"
         "    \tAPI key client secret; prefer ZANDREL_API_KEY_SECRET\n"
         "  -cluster-agent-memory string\n"
         "    \tMemory limit of the cluster agent (default 512Mi)\n"
         "  -cluster-name string\n"
         "    \tKubernetes cluster name (auto-detected if omitted)\n"
         "  -completion string\n"
         "    \tPrint the completion script for bash, zsh or fish\n"
         "  -context string\n"
         "    \tKubeconfig context for every kubectl run (default: the current one)\n"
         "  -dry-run\n"
         "    \tPrint the manifest instead of applying it\n"
         "  -gateway string\n"
         "    \tGateway host name or IP address, optionally with :port\n"
         "  -image-pull-secret string\n"
         "    \tSecret in the agent namespace to pull the images with\n"
         "  -image-registry string\n"
         "    \tRegistry or mirror to pull both images from (path kept)\n"
         "  -kubeconfig string\n"
         "    \tPath to kubeconfig file (auto-detected if omitted)\n"
         "  -kubelet-address string\n"
         "    \tHow the per-node agent reaches its kubelet: name (the node's name, default) or ip "
         "(the node's address)\n"
         "  -no-proxy string\n"
         "    \tMore hosts to reach without the proxy, comma-separated\n"
         "  -o string\n"
         "    \tOutput of --status: json or yaml\n"
         "  -ou string\n"
         "    \tOrganizational unit (UUID)\n"
         "  -output string\n"
         "    \tOutput of --status: json or yaml\n"
         "  -priority-class string\n"
         "    \tPriorityClass of both agents' pods\n"
         "  -proxy string\n"
         "    \tHTTP(S) proxy to the gateway: http[s]://[user:pass@]host[:port]\n"
         "  -render\n"
         "    \tPrint a manifest for GitOps: no secret, no kubectl\n"
         "  -skip-data-check\n"
         "    \tDo not wait for the first data to reach the gateway\n"
         "  -skip-preflight\n"
         "    \tApply without the server-side checks first\n"
         "  -status\n"
         "    \tReport whether the installed agent is ready, and why not\n"
         "  -timeout string\n"
         "    \tTime limit of each wait for readiness, e.g. 90s or 5m (default 2m0s)\n"
         "  -token string\n"
         "    \tGateway token; prefer ZANDREL_GATEWAY_TOKEN\n"
         "  -token-secret string\n"
         "    \tSecret in the agent namespace, owned by you, that holds the gateway token\n"
         "  -uninstall\n"
         "    \tRemove the agent and its cluster-wide access rights\n"
         "  -version\n"
         "    \tShow version\n"
         "  -window string\n"
         "    \tTime between --status's two reads (default 45s)\n";
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "]";
  return text;
}

using CliTest = E2ETest;
using ArgLists = std::vector<std::vector<std::string>>;

TEST_F(CliTest, VersionWinsOverEveryOtherOption) {
  for (const auto& args : ArgLists{
           {"--version"},
           {"--version", "--gateway", "gw"},
           {"-gateway", "gw", "-ou", "u", "-kubeconfig", "/nowhere", "-version"},
           {"--version=true", "--ou", "u", "rest", "--bogus"},
       }) {
    SCOPED_TRACE(Joined(args));
    auto result = Run(args);
    EXPECT_EQ(result.out, "Zandrel K8s Agent v1.0.0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
  }
}

TEST_F(CliTest, NoArgumentsShowTheHelpScreen) {
  auto result = Run({});
  EXPECT_EQ(result.out, kHelpScreen);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

// A usage error: one line, then the option listing, all on standard error,
// status 2, and neither kubectl nor the temporary folder touched.
struct UsageCase {
  std::vector<std::string> args;
  std::string line;
};

// The error's line as the tool wraps it to the terminal, and the parser's listing as it is.
void ExpectUsageError(const testsupport::ProcessResult& result, const std::string& wantedErr) {
  EXPECT_EQ(result.out, "");
  const size_t lineEnd = wantedErr.find('\n') + 1;
  EXPECT_EQ(result.err,
            installer::ScreenLines(wantedErr.substr(0, lineEnd)) + wantedErr.substr(lineEnd));
  EXPECT_EQ(result.exitCode, 2);
}

TEST_F(CliTest, MissingGatewayOrUnitIsAUsageError) {
  const UsageCase cases[] = {
      {{"--ou", "u"}, "--gateway"},
      {{"-gateway=gw"}, "--ou"},
      {{"--gateway=", "--ou=u"}, "--gateway"},
      {{"--version=false", "--gateway", "gw", "-ou="}, "--ou"},
      {{"--dry-run"}, "--gateway, --ou"},
      {{"--"}, "--gateway, --ou"},
      {{"--uninstall=false", "--status=0", "--token", "t"}, "--gateway, --ou"},
      // Missing options are reported before the kubeconfig is looked at.
      {{"--ou", "u", "--kubeconfig", "/nowhere"}, "--gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectUsageError(Run(c.args),
                     "missing required option: " + c.line + "\n" + Listing(ZKA_BINARY));
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
  }
}

TEST_F(CliTest, WordsAfterTheOptionsAreAUsageError) {
  const UsageCase cases[] = {
      // Parsing stops at the first non-option, so "--dry-run" would go unseen.
      {{"--gateway", "gw", "--ou", "u", "--token", "T", "stray", "--dry-run"}, "\"stray\""},
      {{"deploy", "--gateway", "gw", "--ou", "u"}, "\"deploy\""},
      {{"--gateway", "gw", "-", "--ou", "u"}, "\"-\""},
      {{"--gateway", "gw", "--", "--ou", "u"}, "\"--ou\""},
      {{"--ou", "u", "extra", "--bogus", "-h"}, "\"extra\""},
      {{"--gateway", "gw", "--ou", "u", "--", "\t\xff", "x"}, "\"\\t\\xff\""},
      {{"--uninstall", "now"}, "\"now\""},
      {{"--status", "--uninstall", "--", ""}, "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectUsageError(Run(c.args), "unexpected argument " + c.line + "\n" + Listing(ZKA_BINARY));
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
    EXPECT_THAT(scratch.List("tmp"), ::testing::IsEmpty());
  }
}

TEST_F(CliTest, OptionTakenAsAValueIsAUsageError) {
  const UsageCase cases[] = {
      {{"--gateway", "gw", "--ou", "--dry-run", "--token", "t"},
       "--ou needs a value: \"--dry-run\""},
      {{"--token", "--dry-run", "--gateway", "gw", "--ou", "u"},
       "--token needs a value: \"--dry-run\""},
      {{"--gateway", "gw", "--ou", "u", "--cluster-name", "-dry-run=true"},
       "--cluster-name needs a value: \"-dry-run\""},
      // Reported before the words it left behind.
      {{"--gateway", "-ou", "u"}, "--gateway needs a value: \"-ou\""},
      {{"--api-key-id", "--help", "--gateway", "gw", "--ou", "u"},
       "--api-key-id needs a value: \"--help\""},
      {{"--gateway", "gw", "--ou", "u", "--api-key-id", "-h"},
       "--api-key-id needs a value: \"-h\""},
      // What follows "=" is not shown: it may be a secret.
      {{"--gateway", "gw", "--ou", "u", "--token", "--api-key-secret=S3cr3t"},
       "--token needs a value: \"--api-key-secret\""},
      {{"--gateway", "gw", "--ou", "u", "--api-key-secret", "--token=S3cr3t"},
       "--api-key-secret needs a value: \"--token\""},
      // In every mode, the kubeconfig's above all.
      {{"--status", "--kubeconfig", "--uninstall"}, "--kubeconfig needs a value: \"--uninstall\""},
      {{"--uninstall", "--kubeconfig", "--dry-run"}, "--kubeconfig needs a value: \"--dry-run\""},
      {{"--kubeconfig", "--status"}, "--kubeconfig needs a value: \"--status\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectUsageError(Run(c.args), "option " + c.line + " is an option\n" + Listing(ZKA_BINARY));
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
    EXPECT_THAT(scratch.List("tmp"), ::testing::IsEmpty());
  }
}

TEST_F(CliTest, ValueThatOnlyLooksLikeAnOptionIsKept) {
  for (const std::string name : {"-", "--prod", "---ou"}) {
    SCOPED_TRACE(name);
    auto result =
        Run({"--gateway", "gw", "--ou", "u", "--token", "t", "--cluster-name", name, "--dry-run"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("  Cluster Name: " + name + "\n"));
  }
}

TEST_F(CliTest, GatewayThatNoUrlCanHoldIsAUsageError) {
  struct Case {
    std::string gateway, quoted;
  };
  const Case cases[] = {
      {"https://gw.example.com", "\"https://gw.example.com\""},
      {"gw://", "\"gw://\""},
      {"gw.example.com ", "\"gw.example.com \""},
      {" ", "\" \""},
      {"gw\t:443", "\"gw\\t:443\""},
      {"gw:8443\n", "\"gw:8443\\n\""},
      {"\x1b]0;x\x07gw", "\"\\x1b]0;x\\agw\""},
      {"gw\x7f", "\"gw\\x7f\""},
      {"gw\xc2\x85", "\"gw\\u0085\""},        // C1 NEL
      {"gw\xc2\xa0", "\"gw\\u00a0\""},        // no-break space
      {"\xe3\x80\x80gw", "\"\\u3000gw\""},    // ideographic space
      {"gw\xe2\x80\xa8x", "\"gw\\u2028x\""},  // line separator
      {"user@gw", "\"user@gw\""},
      {"gw/path", "\"gw/path\""},
      {"gw?x", "\"gw?x\""},
      {"gw#x", "\"gw#x\""},
      {"gw_1", "\"gw_1\""},
      {"gw-\xc3\xa9.example", "\"gw-\xc3\xa9.example\""},  // an IDN goes as its xn-- form
      {"gw\xe2\x80\xaex", "\"gw\\u202ex\""},               // right-to-left override
      {"::1", "\"::1\""},
      {"::1:4318", "\"::1:4318\""},
      {"[::1", "\"[::1\""},
      {"[gw]", "\"[gw]\""},
      {"[::1]4318", "\"[::1]4318\""},
      {"[fe80::1%eth0]", "\"[fe80::1%eth0]\""},
      {"gw:", "\"gw:\""},
      {":443", "\":443\""},
      {"gw:99999", "\"gw:99999\""},
      {"gw:65536", "\"gw:65536\""},
      {"gw:0", "\"gw:0\""},
      {"gw:0443", "\"gw:0443\""},
      {"gw:+443", "\"gw:+443\""},
      {"gw:443:1", "\"gw:443:1\""},
      {"-x", "\"-x\""},
      {"gw-.example", "\"gw-.example\""},
      {"gw..example", "\"gw..example\""},
      {".gw", "\".gw\""},
      {"gw.", "\"gw.\""},
      {std::string(64, 'a') + ".example", "\"" + std::string(64, 'a') + ".example\""},
      // Names that URL parsers read as IPv4 addresses in their old forms.
      {"256.1.1.1", "\"256.1.1.1\""},
      {"010.0.0.1", "\"010.0.0.1\""},
      {"127.1", "\"127.1\""},
      {"2130706433", "\"2130706433\""},
      {"0x7f.1", "\"0x7f.1\""},
      {"gw.0x7F000001", "\"gw.0x7F000001\""},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"--dry-run=false", "--dry-run"}) {
      std::vector<std::string> args = {"--gateway", c.gateway, "--ou", "u", "--token", "t", mode};
      SCOPED_TRACE(Joined(args));
      ExpectUsageError(Run(args), "invalid gateway " + c.quoted +
                                      ": give a host name or IP address, optionally with :port\n" +
                                      Listing(ZKA_BINARY));
      EXPECT_THAT(Calls(), ::testing::IsEmpty());
    }
  }
}

TEST_F(CliTest, HostNamesAddressesAndPortsAreUsableGateways) {
  for (const std::string gateway :
       {"gw.example", "gw.example:8443", "127.0.0.1", "127.0.0.1:65535", "[::1]:8443", "[::1]",
        "[::ffff:127.0.0.1]:1", "xn--gw--bpa.example", "GW-1.Example", "2gw.example", "gw.0x",
        "localhost:4318"}) {
    SCOPED_TRACE(gateway);
    auto result = Run(
        {"--gateway", gateway, "--ou", "u", "--token", "t", "--cluster-name", "c", "--dry-run"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("value: \"https://" + gateway + "\"\n"));
  }
}

TEST_F(CliTest, ParserErrorsGoToStandardErrorWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"---gateway", "gw"}, "bad flag syntax: ---gateway"},
      {{"-=gw"}, "bad flag syntax: -=gw"},
      {{"--gateway", "gw", "--ou", "u", "--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--version", "-x"}, "flag provided but not defined: -x"},
      {{"--gatway", "gw"}, "flag provided but not defined: -gatway\ndid you mean --gateway?"},
      {{"--version", "--stauts"}, "flag provided but not defined: -stauts\ndid you mean --status?"},
      {{"--version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"--version=\t\xc3\xa9\xff"},
       "invalid boolean value \"\\t\xc3\xa9\\xff\" for -version: parse error"},
      {{"--ou", "u", "--gateway"}, "flag needs an argument: -gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    auto result = Run(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.line + "\n" + Listing(ZKA_BINARY));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
  }
}

TEST_F(CliTest, HelpOptionShowsTheHelpScreenWithStatus0) {
  for (const auto& args : ArgLists{{"-h"}, {"--help"}, {"-help=x"}, {"--version", "--h=0"}}) {
    SCOPED_TRACE(Joined(args));
    auto result = Run(args);
    EXPECT_EQ(result.out, kHelpScreen);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(CliTest, ListingNamesTheProgramAsTyped) {
  std::filesystem::create_symlink(ZKA_BINARY, bin + "/zka");
  auto result =
      testsupport::RunProcess({"./zka", "--bogus"}, testsupport::EnvironmentWith({}), "", bin);
  EXPECT_EQ(result.err, "flag provided but not defined: -bogus\n" + Listing("./zka"));
  EXPECT_EQ(result.exitCode, 2);
}

TEST_F(CliTest, OutputTimeoutAndApiKeyMisuseAreUsageErrors) {
  const UsageCase cases[] = {
      {{"--status", "-o", "xml"}, "invalid output format \"xml\": give json or yaml"},
      {{"--status", "--output=YAML"}, "invalid output format \"YAML\": give json or yaml"},
      {{"--completion", "ksh"}, "invalid shell \"ksh\": give bash, zsh or fish"},
      {{"--completion="}, "invalid shell \"\": give bash, zsh or fish"},
      {{"--gateway", "gw", "--ou", "u", "--token", "t", "-o", "json"},
       "--output is only for --status"},
      {{"--uninstall", "--output=json"}, "--output is only for --status"},
      {{"--status", "--timeout", "0s"},
       "invalid timeout \"0s\": give a positive duration such as 90s or 5m"},
      {{"--status", "--timeout", "-5m"},
       "invalid timeout \"-5m\": give a positive duration such as 90s or 5m"},
      {{"--status", "--timeout", "90"},
       "invalid timeout \"90\": give a positive duration such as 90s or 5m"},
      {{"--gateway", "gw", "--ou", "u", "--kubelet-address", "IP"},
       "invalid kubelet address \"IP\": give name or ip"},
      {{"--gateway", "gw", "--ou", "u", "--api-key-id", "id"},
       "--api-key-id needs --api-key-secret or ZANDREL_API_KEY_SECRET"},
      {{"--gateway", "gw", "--ou", "u", "--api-key-id", "id", "--dry-run"},
       "--api-key-id needs --api-key-secret or ZANDREL_API_KEY_SECRET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectUsageError(Run(c.args), c.line + "\n" + Listing(ZKA_BINARY));
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
  }
}

// A fitting option's bad value stops the run before any kubectl run, whatever else is asked; a
// proxy's password is not shown even then. An empty value is good: it means the default.
TEST_F(CliTest, BadFittingValuesAreUsageErrors) {
  const std::vector<std::string> install = {"--gateway", "gw", "--ou", "u", "--token", "t"};
  const std::string hostForm = ": give HOST[:PORT][/PATH], without a scheme";
  const std::string proxyForm = ": give http[s]://[user:password@]host[:port]";
  const std::string memoryForm = ": give an integer with Ki, Mi, Gi, k, M or G, from 128Mi to 64Gi";
  const std::string nameForm = ": lower-case letters, digits, '-' and '.'";
  const UsageCase cases[] = {
      {{"--image-registry", "https://reg.corp"}, "image registry \"https://reg.corp\"" + hostForm},
      {{"--image-registry", "reg.corp/Hub"}, "image registry \"reg.corp/Hub\"" + hostForm},
      {{"--image-registry", "reg.corp/"}, "image registry \"reg.corp/\"" + hostForm},
      {{"--image-registry", "reg corp"}, "image registry \"reg corp\"" + hostForm},
      {{"--image-pull-secret", "Pull"},
       "image pull secret \"Pull\": give a Secret's name" + nameForm},
      {{"--priority-class", "Bad_Name"},
       "priority class \"Bad_Name\": give a PriorityClass's name" + nameForm},
      {{"--proxy", "http://"}, "proxy \"http://\"" + proxyForm},
      {{"--proxy", "http://:3128"}, "proxy \"http://:3128\"" + proxyForm},
      {{"--proxy", "socks5://proxy.corp:1080"}, "proxy \"socks5://proxy.corp:1080\"" + proxyForm},
      {{"--proxy", "proxy.corp:3128"}, "proxy \"proxy.corp:3128\"" + proxyForm},
      {{"--proxy", "http://proxy.corp:3128/path"},
       "proxy \"http://proxy.corp:3128/path\"" + proxyForm},
      {{"--proxy", "http://user:s3cret@proxy.corp:99999"},
       "proxy \"http://user@proxy.corp:99999\"" + proxyForm},
      {{"--no-proxy", ".corp,,10.0.0.0/8"},
       "no-proxy list \".corp,,10.0.0.0/8\": give host names, addresses or CIDR ranges, "
       "separated by commas"},
      {{"--agent-memory", "12potatoes"}, "agent memory \"12potatoes\"" + memoryForm},
      {{"--agent-memory", "1.5Gi"}, "agent memory \"1.5Gi\"" + memoryForm},
      {{"--agent-memory", "127Mi"}, "agent memory \"127Mi\"" + memoryForm},
      {{"--cluster-agent-memory", "65Gi"}, "cluster agent memory \"65Gi\"" + memoryForm},
      {{"--cluster-agent-memory", "512"}, "cluster agent memory \"512\"" + memoryForm},
  };
  for (const auto& c : cases) {
    for (const bool status : {false, true}) {
      std::vector<std::string> args = status ? std::vector<std::string>{"--status"} : install;
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(Joined(args));
      ExpectUsageError(Run(args), "invalid " + c.line + "\n" + Listing(ZKA_BINARY));
      EXPECT_THAT(Calls(), ::testing::IsEmpty());
    }
  }
  // Good values, the edges of the memory range among them, reach the manifest.
  std::vector<std::string> good = install;
  good.insert(good.end(), {"--dry-run", "--image-registry", "[::1]:5000/a.b/c-d_e",
                           "--image-pull-secret", "pull.secret-1", "--priority-class", "high",
                           "--proxy", "https://u:p@proxy.corp", "--no-proxy", "*.corp,[::1],a_b",
                           "--agent-memory", "128Mi", "--cluster-agent-memory", "64Gi"});
  auto result = Run(good);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::HasSubstr("image: \"[::1]:5000/a.b/c-d_e/otel/"));
  EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("u:p@")));
}

// A token Secret the operator owns is the only source of the token; its name and key are checked
// as Kubernetes checks them, before any kubectl run.
TEST_F(CliTest, TokenSecretMisuseIsAUsageError) {
  const std::vector<std::string> install = {"--gateway", "gw", "--ou", "u"};
  const std::string form =
      ": give NAME[:KEY], a Secret's name (lower-case letters, digits, '-' and '.', not "
      "zdr-k8s-agent-token) and a key (letters, digits, '-', '_' and '.')";
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string line;
  } cases[] = {
      {{"--token-secret", "Vault"}, {}, "invalid token secret \"Vault\"" + form},
      {{"--token-secret", "vault:"}, {}, "invalid token secret \"vault:\"" + form},
      {{"--token-secret", "vault:gw token"}, {}, "invalid token secret \"vault:gw token\"" + form},
      {{"--token-secret", "vault:..token"}, {}, "invalid token secret \"vault:..token\"" + form},
      {{"--token-secret", "zdr-k8s-agent-token"},
       {},
       "invalid token secret \"zdr-k8s-agent-token\"" + form},
      {{"--token-secret", "vault", "--token", "t"},
       {},
       "--token-secret cannot be combined with --token"},
      {{"--token-secret", "vault", "--api-key-id", "id", "--api-key-secret", "s"},
       {},
       "--token-secret cannot be combined with --api-key-id"},
      {{"--token-secret", "vault"},
       {{"ZANDREL_GATEWAY_TOKEN", "t"}},
       "--token-secret cannot be combined with ZANDREL_GATEWAY_TOKEN: unset it"},
      {{"--token-secret", "vault"},
       {{"ZANDREL_API_KEY_SECRET", "s"}},
       "--token-secret cannot be combined with ZANDREL_API_KEY_SECRET: unset it"},
      {{"--token-secret", "vault:gw", "--proxy", "http://u:pw@proxy.corp"},
       {},
       "--token-secret cannot be combined with a proxy password: put the proxy URL under key "
       "proxy-url in Secret vault instead"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = install;
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Joined(args));
    ExpectUsageError(Run(args, c.vars), c.line + "\n" + Listing(ZKA_BINARY));
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace e2e
