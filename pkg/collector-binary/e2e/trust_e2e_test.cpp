#include <gmock/gmock.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/os_names.hpp"
#include "installer/common/screen_lines.hpp"
#include "os/output.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/map_environment.hpp"
#include "zandrel-k8s-agent/app.hpp"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kDeploy = {"--gateway", "gw.example:8443", "--ou",
                                          "u1",        "--token",         "tok/en+S3cr3t"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Whether any call changed the cluster.
bool AnyChange(const std::vector<KubectlCall>& calls) {
  for (const auto& call : calls)
    for (const std::string& arg : call.args)
      if (arg == "apply" || arg == "delete") return true;
  return false;
}

// kubectl's words for a server with nothing listening, after one of its log lines.
const std::string kRefused =
    "E1221 06:00:43.279808    9083 memcache.go:265] \"Unhandled Error\" err=\"couldn't get "
    "current server API group list\"\n"
    "The connection to the server 127.0.0.1:1 was refused - did you specify the right host or "
    "port?";
const std::string kCannotReach =
    "cannot reach the cluster: The connection to the server 127.0.0.1:1 was refused - did you "
    "specify the right host or port?\n"
    "  Hint: check the kubeconfig's server and credentials (kubectl --context prod "
    "cluster-info)\n";

TEST_F(E2ETest, AClusterThatCannotBeReachedStopsEveryModeBeforeAnythingChanges) {
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  const Case cases[] = {
      {kDeploy, "[ERROR] Deployment failed: "},
      {With(kDeploy, {"--skip-preflight"}), "[ERROR] Deployment failed: "},
      {{"--status"}, "[ERROR] Status failed: "},
      {{"--uninstall"}, "[ERROR] Uninstall failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run(With(c.args, {"--context", "prod"}),
                      {{"FAKE_UNREACHABLE", kRefused}, {"FAKE_CONTEXTS", "prod"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, installer::ScreenLines(c.prefix + kCannotReach));
    EXPECT_THAT(result.out, EndsWith("Cluster: prod (https://127.0.0.1:6443)\n"));
    EXPECT_FALSE(AnyChange(Calls()));
    EXPECT_THAT(scratch.List("tmp"), testing::IsEmpty());
  }
}

// An admission webhook's refusal in kubectl's words of a cluster it cannot reach is a refusal: the
// namespace the pre-flight made goes again, nothing is applied, and the run fails.
TEST_F(E2ETest, AWebhookRefusalInKubectlsWordsOfAnUnreachableClusterIsARefusal) {
  for (const char* words :
       {"The connection to the server 10.0.0.1:443 was refused - did you specify the right host "
        "or port?",
        "Unable to connect to the server: dial tcp: lookup api.corp: no such host", "i/o timeout",
        "x509: certificate signed by unknown authority", "Unauthorized",
        "You must be logged in to the server", "failed to download openapi", "Timeout", "timed out",
        "context deadline exceeded", "the time allotted", "connection refused"}) {
    SCOPED_TRACE(words);
    std::filesystem::remove(kubectlDir + "/log");
    const std::string refusal =
        "Error from server (Forbidden): admission webhook \"policy.corp\" denied the request: " +
        std::string(words);
    auto result = Run(kDeploy, {{"FAKE_FIRST_INSTALL", "1"}, {"FAKE_DRY_RUN_REFUSAL", refusal}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(
        result.err,
        installer::ScreenLines(
            "[ERROR] Deployment failed: the cluster refuses the manifest: " + refusal +
            "\n  Hint: an admission policy of the cluster refuses the agent: " + words + "\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("Pre-flight skipped")));
    auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls.back().args,
                testing::ElementsAre("delete", "namespace", "zandrel-collector-agent",
                                     "--ignore-not-found", "--wait=false"));
    // Only the dry run reads the manifest.
    for (const auto& call : calls) {
      if (call.args.back().ends_with("/k8s-agent.yaml")) {
        EXPECT_THAT(call.args, testing::Contains("--dry-run=server"));
      }
    }
  }
}

// One object on standard output whatever ends the run, parsed as an operator's script would.
TEST_F(E2ETest, StatusAsJsonPrintsAnObjectForEveryFailure) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string error;
  };
  const std::string missing = scratch.path() + "/nowhere";
  const Case cases[] = {
      {{"--kubeconfig", missing}, {}, "kubeconfig \"" + missing + "\" does not exist"},
      {{"--context", "prdo"},
       {{"FAKE_CONTEXTS", "prod"}},
       "context \"prdo\" is not in the kubeconfig"},
      {{}, {{"PATH", bin + "/none"}}, "exec: \"kubectl\": executable file not found in $PATH"},
      {{},
       {{"FAKE_UNREACHABLE", kRefused}},
       "cannot reach the cluster: The connection to the server 127.0.0.1:1 was refused - did you "
       "specify the right host or port?"},
      {{}, {{"FAKE_NOT_INSTALLED", "1"}}, "the agent is not installed in this cluster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = Run(With({"--status", "-o", "json"}, c.args), c.vars);
    EXPECT_EQ(result.exitCode, 1);
    auto object = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << result.out;
    nlohmann::json wanted = nlohmann::json::parse(
        R"({"status": 1, "daemonSet": null, "deployment": null, "dataFlow": [], "findings": [],)"
        R"( "installed": null, "token": null})");
    wanted["error"] = c.error;
    EXPECT_EQ(object, wanted);
    EXPECT_THAT(result.err,
                HasSubstr(installer::ScreenLines("[ERROR] Status failed: " + c.error + "\n")));
  }
}

TEST_F(E2ETest, AContextIsCheckedAsANameWhateverItLooksLike) {
  struct Case {
    std::string arg;
    std::string err;
  };
  // Refused before any kubectl run.
  for (const Case& c :
       std::vector<Case>{{"--context=", "option --context needs a name\n"},
                         {"--context=a\x1b[2Jb",
                          "invalid context \"a\\x1b[2Jb\": a name holds no control character\n"}}) {
    std::filesystem::remove(kubectlDir + "/log");
    auto result = Run({"--status", c.arg});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, testing::StartsWith(c.err));
    EXPECT_THAT(Calls(), testing::IsEmpty());
  }
  // A name that kubectl could take for one of its options is a name like any other.
  auto unknown = Run({"--uninstall", "--context=-v=0"}, {{"FAKE_CONTEXTS", "prod"}});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "[ERROR] Uninstall failed: context \"-v=0\" is not in the kubeconfig\n");
  auto known = Run({"--uninstall", "--dry-run", "--context=-v=0"}, {{"FAKE_CONTEXTS", "-v=0"}});
  EXPECT_EQ(known.exitCode, 0);
  EXPECT_EQ(known.out,
            "kubectl --context -v=0 delete namespace zandrel-collector-agent --ignore-not-found\n"
            "kubectl --context -v=0 delete clusterrole,clusterrolebinding zdr-k8s-agent "
            "--ignore-not-found\n");
  EXPECT_THAT(known.err, HasSubstr("\nCluster: -v=0 (https://127.0.0.1:6443)\n"));
}

// Every form a secret may come back in from outside.
std::vector<std::string> Forms(const std::string& secret) {
  std::string json, percent;
  for (char c : secret) {
    json += c == '/' ? std::string("\\/") : std::string(1, c);
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      percent += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      percent += hex;
    }
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (size_t i = 0; i < secret.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(secret[i]) << 16;
    if (i + 1 < secret.size()) n |= static_cast<unsigned char>(secret[i + 1]) << 8;
    if (i + 2 < secret.size()) n |= static_cast<unsigned char>(secret[i + 2]);
    for (size_t k = 0; k < 4; ++k)
      base64 += k <= secret.size() - i ? kAlphabet[n >> (18 - 6 * k) & 63] : '=';
  }
  return {secret, json, percent, base64};
}

TEST_F(E2ETest, NoSecretIsEchoedBackFromOutside) {
  const std::string token = "tok/en+S3cr3t", apiSecret = "api+Secr3t/key";
  struct Place {
    std::string name, variable;
  };
  const Place places[] = {{"a refusal", "FAKE_DRY_RUN_REFUSAL"},
                          {"a metrics read error", "FAKE_METRICS_ERROR"},
                          {"kubectl's standard error", "FAKE_CONTEXT_STDERR"}};
  for (const Place& place : places)
    for (const std::string& secret : {token, apiSecret})
      for (const std::string& form : Forms(secret)) {
        SCOPED_TRACE(place.name + ": " + form);
        auto result = Run(With(kDeploy, {"--api-key-secret", apiSecret}),
                          {{place.variable, "Error from server: echo " + form + " end"}});
        // Read as one text: a long line may be wrapped at any of its spaces.
        EXPECT_THAT(Unwrapped(result.out + result.err), HasSubstr("echo [REDACTED]"));
        for (const std::string& hidden : Forms(token)) {
          EXPECT_THAT(result.out, Not(HasSubstr(hidden)));
          EXPECT_THAT(result.err, Not(HasSubstr(hidden)));
        }
        for (const std::string& hidden : Forms(apiSecret)) {
          EXPECT_THAT(result.out, Not(HasSubstr(hidden)));
          EXPECT_THAT(result.err, Not(HasSubstr(hidden)));
        }
      }
}

TEST_F(E2ETest, TheOptionParserNeverShowsASecret) {
  const std::string secret = "hunter2-value";
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"---token=" + secret}, "bad flag syntax: ---token=[REDACTED]"},
      {{"--api-key-secret", secret, "-=" + secret}, "bad flag syntax: -=[REDACTED]"},
      {{"--token=" + secret, "--dry-run=" + secret},
       "invalid boolean value \"[REDACTED]\" for -dry-run: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    auto result = Run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
    EXPECT_THAT(result.err, Not(HasSubstr(secret)));
  }
  // A secret known only from the environment is hidden as well.
  auto result = Run({"-=" + secret}, {{"ZANDREL_GATEWAY_TOKEN", secret}});
  EXPECT_THAT(result.err, testing::StartsWith("bad flag syntax: -=[REDACTED]\n"));
}

// 1.4 MB of warnings are read whole (past the 1 MiB bound of a query), shown as ten lines and a
// count, and are no refusal.
TEST_F(E2ETest, ADryRunAnsweringWithManyWarningsIsNoRefusal) {
  std::string warnings;
  for (int i = 0; i < 10000; ++i)
    warnings +=
        "Warning: would violate PodSecurity \"restricted:latest\": host namespaces "
        "(hostNetwork=true, hostPID=true), privileged, hostPath volumes, runAsNonRoot != "
        "true " +
        std::to_string(i) + "\n";
  ASSERT_GT(warnings.size(), 1400u * 1000);
  auto result = Run(kDeploy, {{"FAKE_DRY_RUN_WARNINGS_FILE", scratch.Write("w.txt", warnings)}});
  EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 2000);
  EXPECT_THAT(result.out, HasSubstr("  - (and 9990 more PodSecurity findings)\n"
                                    "Applying Kubernetes manifests...\n"));
  EXPECT_LT(result.out.size(), 16u * 1024);
}

// Whether the text holds a byte that would steer a terminal or reorder what it shows.
bool HoldsRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] & 0xff) >= 0xaa &&
        (text[i + 2] & 0xff) <= 0xae)
      return true;
  }
  return false;
}

size_t LongestLine(const std::string& text) {
  size_t longest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

TEST_F(E2ETest, HostileTextIsShownEscapedAndBounded) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\xe2\x80\xae\x9b";
  const std::string longLine = hostile + std::string(900 * 1024, 'x');
  std::string slots = "Error from server (Forbidden): roles is forbidden: User \"dev\" cannot ";
  for (int i = 0; i < 50000; ++i) slots += "{resource}";
  slots += " resource \"" + hostile + std::string(1000, '{') + "\" in " + std::string(4000, 'y');
  const std::string slotsFile = scratch.Write("slots.txt", slots + "\n");
  const std::string longFile = scratch.Write("long.txt", longLine + "\n");
  const std::string contextFile = scratch.Write("context.txt", longLine);
  const std::string podsFile = scratch.Write(
      "pods.tsv", longLine + "\t" + hostile + "node\tzdr-k8s-agent\tRunning\t\tTrue\n");
  struct Case {
    std::string place;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> vars;
    int exitCode;
  };
  const Case cases[] = {
      {"hint", kDeploy, {{"FAKE_DRY_RUN_REFUSAL_FILE", slotsFile}}, 1},
      {"refusal", kDeploy, {{"FAKE_DRY_RUN_REFUSAL_FILE", longFile}}, 1},
      {"context name", kDeploy, {{"FAKE_CONTEXT_FILE", contextFile}}, 0},
      // One argument is at most 128 KiB on Linux.
      {"option name", {"--" + hostile + std::string(100 * 1024, 'o')}, {}, 2},
      {"kubectl's standard error",
       {"--status", kFakeWindow},
       {{"FAKE_CONTEXT_STDERR_FILE", longFile}},
       0},
      {"JSON", {"--status", "-o", "json", kFakeWindow}, {{"FAKE_RUNNING_PODS", podsFile}}, 0},
  };
  // The tool's own peak: getrusage of the child, taken by time(1), a small process, since a
  // child forked from this big one would count this one's pages until it execs.
  const std::string peakFile = scratch.path() + "/peak";
  const auto peakOf = [&](const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", peakFile, ZKA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = testsupport::RunProcess(argv, Environment(vars));
    // time(1) writes "Command exited with non-zero status N" first when it did.
    std::string peak = testsupport::ReadFile(peakFile);
    while (!peak.empty() && peak.back() == '\n') peak.pop_back();
    return std::pair{result, std::stol(peak.substr(peak.rfind('\n') + 1))};
  };
  // What the hostile text may add is measured from the tool's peak at rest (--version): the
  // sanitizers of the developer build make that some 50 MiB, and it grows with the code.
  const long restingKiB = peakOf({"--version"}, {}).second;
  std::printf("peak resident memory at rest: %ld KiB\n", restingKiB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    auto [result, peakKiB] = peakOf(c.args, c.vars);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err.substr(0, 2000);
    if (c.place == "JSON") {
      auto object = nlohmann::json::parse(result.out, nullptr, false);
      ASSERT_FALSE(object.is_discarded()) << result.out.substr(0, 2000);
      EXPECT_EQ(object["dataFlow"][0]["node"], "\\x1b]0;owned\\x07\\x1b[2J\\u202e\\x9bnode");
    }
    EXPECT_FALSE(HoldsRawControl(result.out));
    EXPECT_FALSE(HoldsRawControl(result.err));
    EXPECT_LE(LongestLine(result.out), 2100u);
    EXPECT_LE(LongestLine(result.err), 2100u);
    EXPECT_LT(result.out.size() + result.err.size(), 64u * 1024);
    EXPECT_LT(peakKiB - restingKiB, 16 * 1024) << "KiB";
    std::printf("peak resident memory, %s: %ld KiB\n", c.place.c_str(), peakKiB);
    for (const std::string& text : {result.out, result.err}) {
      if (size_t hint = text.find("  Hint: "); hint != std::string::npos) {
        EXPECT_LE(text.find('\n', hint) - hint, 400u);
      }
    }
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Recorded output that says whether each stream is a terminal.
struct TerminalOutput : testsupport::RecordingOutput {
  bool terminal = false;
  bool IsTerminal(installer::Stream) const override { return terminal; }
};

TEST(ColourTest, OnlyOnATerminalThatShowsColourAndWithoutNoColor) {
  struct Case {
    bool terminal;
    std::map<std::string, std::string> env;
    bool coloured;
  };
  const Case cases[] = {
      {false, {{"TERM", "xterm"}}, false},
      {true, {}, false},
      {true, {{"TERM", "dumb"}}, false},
      {true, {{"TERM", "xterm"}}, true},
      {true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
      {true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env) + (c.terminal ? " terminal" : ""));
    testsupport::MapEnvironment env(c.env);
    TerminalOutput out;
    out.terminal = c.terminal;
    testsupport::CountingSleeper sleeper;
    app::Seams seams{env, out, sleeper, nullptr, [](installer::KubectlTarget, installer::Output&) {
                       auto runner = std::make_unique<testsupport::FakeRunner>();
                       runner->Intercept([](const std::string&, const std::vector<std::string>&) {
                         return testsupport::FakeRunner::Reply{"", "exit status 1"};
                       });
                       return runner;
                     }};
    EXPECT_EQ(app::Run({"zandrel-k8s-agent", "--status"}, seams), 1);
    const std::string line = "[ERROR] Status failed: exit status 1\n";
    EXPECT_EQ(out.err, c.coloured ? installer::WithColouredPrefixes(line) : line);
  }
}

}  // namespace
}  // namespace e2e
