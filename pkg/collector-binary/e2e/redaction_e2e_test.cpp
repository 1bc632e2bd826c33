#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.hpp"
#include "installer/common/screen_lines.hpp"
#include "testsupport/encodings.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Base64;

std::string Escaped(std::string_view secret, const char* format) {
  std::string escaped;
  for (char c : secret) {
    char piece[8];
    std::snprintf(piece, sizeof piece, format, static_cast<unsigned char>(c));
    escaped += piece;
  }
  return escaped;
}

// The forms a peer may echo a secret in that a reader can still decode: split over two lines,
// percent-encoded byte by byte in mixed case, JSON's \u00XX for every byte, base64 (URL alphabet
// without padding, and "Basic" of user:secret wrapped at 76 columns), hexadecimal.
std::vector<std::string> EchoedForms(const std::string& secret) {
  std::string mixed;
  for (size_t i = 0; i < secret.size(); ++i)
    mixed += Escaped(secret.substr(i, 1), i % 2 ? "%%%02x" : "%%%02X");
  std::string basic = Base64(std::string(30, '.') + "user:" + secret, false, true), wrapped;
  for (size_t i = 0; i < basic.size(); i += 76) wrapped += basic.substr(i, 76) + "\n";
  return {secret.substr(0, 6) + "\n" + secret.substr(6),
          mixed,
          Escaped(secret, "\\u%04x"),
          Base64(secret, true, false),
          "Basic " + wrapped,
          Escaped(secret, "%02X")};
}

// What would give a secret away in the output: its first eight bytes in any of the forms.
std::vector<std::string> Giveaways(const std::string& secret) {
  std::vector<std::string> giveaways = {secret.substr(0, 8), Escaped(secret.substr(0, 8), "%02x"),
                                        Escaped(secret.substr(0, 8), "%02X"),
                                        Base64(secret.substr(0, 9), false, false),
                                        Base64(secret.substr(0, 9), true, false)};
  return giveaways;
}

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.dG9rZW4.c2ln";
const std::string kApiSecret = "api+Secr3t/key";
// Typed percent-encoded, as a password with reserved characters must be; echoed decoded.
const std::string kProxy = "http://user:S3cr%2Ft%40pw-long@proxy.corp:3128";
const std::string kProxyPassword = "S3cr/t@pw-long";

TEST_F(E2ETest, NoEchoOfASecretCanBeDecodedBackWhereverItComesFrom) {
  const std::vector<std::string> args = {
      "--gateway", "gw.example:8443",  "--ou",     "u1",      "--token",
      kToken,      "--api-key-secret", kApiSecret, "--proxy", kProxy};
  struct Place {
    std::string name, variable;
  };
  // A refusal (both streams captured, cut), a metrics read error, and kubectl's standard error
  // shown a line at a time as it comes (the cluster name's read) and after the answer (the first
  // read of the kubeconfig).
  const Place places[] = {{"refusal", "FAKE_DRY_RUN_REFUSAL"},
                          {"metrics read error", "FAKE_METRICS_ERROR"},
                          {"kubectl's standard error", "FAKE_CONTEXT_STDERR"}};
  for (const Place& place : places)
    for (const std::string& secret : {kToken, kApiSecret, kProxyPassword})
      for (const std::string& form : EchoedForms(secret)) {
        SCOPED_TRACE(place.name + ": " + form);
        auto result = Run(args, {{place.variable, "Error from server: echo " + form + " end"}});
        EXPECT_THAT(result.out + result.err, HasSubstr("[REDACTED]"));
        for (const std::string& hidden : {kToken, kApiSecret, kProxyPassword})
          for (const std::string& giveaway : Giveaways(hidden)) {
            EXPECT_THAT(result.out, Not(HasSubstr(giveaway)));
            EXPECT_THAT(result.err, Not(HasSubstr(giveaway)));
          }
      }
}

TEST_F(E2ETest, ASecretAtTheCutOfARefusalLeavesNoPieceBehind) {
  const std::vector<std::string> args = {"--gateway", "gw.example:8443", "--ou",
                                         "u1",        "--token",         kToken};
  // The refusal is cut after 2,000 bytes, the hint's slot sooner: the token straddles each.
  for (size_t before : {1990u, 1995u, 180u, 195u}) {
    SCOPED_TRACE(before);
    auto result =
        Run(args, {{"FAKE_DRY_RUN_REFUSAL", "Error from server (Forbidden): " +
                                                std::string(before, 'x') + kToken + " and more"}});
    EXPECT_EQ(result.exitCode, 1);
    for (const std::string& giveaway : {kToken.substr(0, 4), kToken.substr(4, 6)}) {
      EXPECT_THAT(result.out, Not(HasSubstr(giveaway)));
      EXPECT_THAT(result.err, Not(HasSubstr(giveaway)));
    }
  }
  // The slots of a hint, filled from kubectl's words, and the message of a server not reached.
  const std::vector<std::pair<std::string, std::string>> slots[] = {
      {{"FAKE_DRY_RUN_REFUSAL", "Error from server (Forbidden): roles is forbidden: User \"" +
                                    std::string(150, 'u') + kToken +
                                    "\" cannot create resource \"roles\" in API group"}},
      {{"FAKE_UNREACHABLE",
        "error: You must be logged in to the server (the server has asked for "
        "the client to provide credentials) " +
            std::string(180, 'v') + kToken}},
  };
  for (const auto& vars : slots) {
    auto result = Run(args, vars);
    SCOPED_TRACE(result.err);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out + result.err, HasSubstr("[REDACTED]"));
    for (const std::string& giveaway : {kToken.substr(0, 4), kToken.substr(4, 6)}) {
      EXPECT_THAT(result.out, Not(HasSubstr(giveaway)));
      EXPECT_THAT(result.err, Not(HasSubstr(giveaway)));
    }
  }
}

TEST_F(E2ETest, TheRecordAndTheLogsOfTheClusterAreRedactedToo) {
  const std::string logFile = scratch.Write(
      "log.txt", "2025-01-05T10:00:00Z\terror\texporterhelper\tsend failed: 401, token " +
                     Base64("Bearer " + kToken, false, true) + "\n");
  const std::string recordFile = scratch.Write(
      "record.txt",
      "{\"agent.zandrel.io/installed-by\":\"zandrel-k8s-agent 1.0.0\","
      "\"agent.zandrel.io/installed-at\":\"2025-01-05T10:00:00Z\"}\n"
      "[{\"name\":\"K8S_CLUSTER_NAME\",\"value\":\"c " +
          Escaped(kToken, "\\u%04X") +
          "\"},{\"name\":\"GATEWAY_OTLP_ENDPOINT\",\"value\":\"https://gw.example:4318\"},"
          "{\"name\":\"OU\",\"value\":\"u1\"}]\n");
  auto result = Run({"--status"}, {{"ZANDREL_GATEWAY_TOKEN", kToken},
                                   {"FAKE_INSTALLED", recordFile},
                                   {"FAKE_LOG", logFile},
                                   {"FAKE_METRICS", scratch.Write("metrics.txt", "\n")}});
  EXPECT_THAT(result.out, HasSubstr("; cluster name c [REDACTED]\n"));
  for (const std::string& giveaway : Giveaways(kToken)) {
    EXPECT_THAT(result.out, Not(HasSubstr(giveaway)));
    EXPECT_THAT(result.err, Not(HasSubstr(giveaway)));
  }
}

// The proxy's password, echoed where the tests above try the token: across the cut of a refusal,
// in a hint's slot, in the message of a server not reached, in the installed agent's record and
// in its log.
TEST_F(E2ETest, TheProxyPasswordIsRedactedWhereverTheTokenIs) {
  const std::vector<std::string> install = {"--gateway", "gw.example:8443", "--ou", "u1", "--token",
                                            kToken,      "--proxy",         kProxy};
  const std::string record = scratch.Write(
      "record.txt",
      "{\"agent.zandrel.io/installed-by\":\"zandrel-k8s-agent 1.0.0\"}\n"
      "[{\"name\":\"K8S_CLUSTER_NAME\",\"value\":\"c " +
          Escaped(kProxyPassword, "\\u%04X") + "\"},{\"name\":\"OU\",\"value\":\"u1\"}]\n");
  const std::string log =
      scratch.Write("log.txt", "2025-01-05T10:00:00Z\terror\texporterhelper\tproxy refused " +
                                   Base64("user:" + kProxyPassword, false, true) + "\n");
  struct Place {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> vars;
  };
  const Place places[] = {
      {"the cut of a refusal",
       install,
       {{"FAKE_DRY_RUN_REFUSAL", "Error from server (Forbidden): " + std::string(1995, 'x') +
                                     kProxyPassword + " and more"}}},
      {"a hint's slot",
       install,
       {{"FAKE_DRY_RUN_REFUSAL", "Error from server (Forbidden): roles is forbidden: User \"" +
                                     std::string(150, 'u') + kProxyPassword +
                                     "\" cannot create resource \"roles\" in API group"}}},
      {"a server not reached",
       install,
       {{"FAKE_UNREACHABLE",
         "error: You must be logged in to the server " + std::string(180, 'v') + kProxyPassword}}},
      {"the record and the log",
       {"--status", "--proxy", kProxy},
       {{"ZANDREL_GATEWAY_TOKEN", kToken},
        {"FAKE_INSTALLED", record},
        {"FAKE_LOG", log},
        {"FAKE_METRICS", scratch.Write("metrics.txt", "\n")}}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    auto result = Run(place.args, place.vars);
    EXPECT_THAT(result.out + result.err, HasSubstr("[REDACTED]"));
    for (const std::string& giveaway : Giveaways(kProxyPassword)) {
      EXPECT_THAT(result.out, Not(HasSubstr(giveaway)));
      EXPECT_THAT(result.err, Not(HasSubstr(giveaway)));
    }
  }
}

// Secrets that are words of the tool's own output rewrite none of it: the output is the one a
// secret that appears nowhere gives, in every mode, and -o json stays valid JSON.
TEST_F(E2ETest, ASecretThatIsACommonWordRewritesNoneOfTheToolsOwnText) {
  const std::vector<std::string> words = {"true",  "null",    "status",      "agent",
                                          "ready", "kubectl", "--uninstall", "-gateway"};
  const std::vector<std::vector<std::string>> modes = {
      {"--gateway", "gw.example:8443", "--ou", "u1"},
      // The totals read once: the text is what this is about, not the window.
      {"--status", "--window=0s"},
      {"--status", "-o", "json", "--window=0s"},
      {"--status", "-o", "yaml", "--window=0s"},
      {"--uninstall"},
      {"--uninstall", "--dry-run"},
      {"-h"},
      {"--gateway", "gw.example:8443"},  // a usage error
      {"--status", "--context", "nowhere"},
  };
  const std::string unrelated = "zq7-unrelated-secret";
  for (const std::vector<std::string>& mode : modes)
    for (const std::string& word : words) {
      SCOPED_TRACE(testing::PrintToString(mode) + " with the secret " + word);
      // Given in the variables; before -h, where nothing is checked, on the command line too.
      const auto run = [&](const std::string& secret) {
        std::vector<std::string> args;
        if (mode.front() == "-h") args.push_back("--api-key-secret=" + secret);
        args.insert(args.end(), mode.begin(), mode.end());
        return Run(args, {{"ZANDREL_GATEWAY_TOKEN", secret},
                          {"ZANDREL_API_KEY_SECRET", secret},
                          {"FAKE_CONTEXTS", "prod"}});
      };
      const auto withWord = run(word), without = run(unrelated);
      EXPECT_EQ(withWord.exitCode, without.exitCode);
      EXPECT_EQ(withWord.out, without.out);
      EXPECT_EQ(withWord.err, without.err);
      if (mode.size() == 3 && mode[2] == "json") {
        EXPECT_FALSE(nlohmann::json::parse(withWord.out, nullptr, false).is_discarded())
            << withWord.out;
      }
    }
}

TEST_F(E2ETest, TheParserNeverShowsAProxyPassword) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const std::string refused =
      "invalid proxy URL: percent-encode reserved characters in the user and password (%2F for /, "
      "%40 for @)";
  const Case cases[] = {
      {{"--proxy", "http://user:S3cret/Pass99@proxy.corp:3128"}, refused},
      {{"--proxy", "http://user:S3cret?Pass99@proxy.corp:3128"}, refused},
      {{"--proxy", "http://user:S3cret#Pass99@proxy.corp:3128"}, refused},
      {{"--proxy", "http://user:S3cret@Pass99@proxy.corp:3128"}, refused},
      {{"--proxy", "http://us/er:S3cretPass99@proxy.corp:3128"}, refused},
      // A ':' in the password is no reserved character there: the URL is good, and what else
      // is wrong is said without it.
      {{"--proxy", "http://user:S3cret:Pass99@proxy.corp:3128", "--gateway", "gw.example"},
       "missing required option: --ou"},
      {{"---proxy=http://user:S3cret/Pass99@proxy.corp:3128"},
       "bad flag syntax: ---proxy=http://user@proxy.corp:3128"},
      {{"--proxy", "http://user:S3cretPass99@proxy.corp:3128", "--dry-run=S3cretPass99"},
       "invalid boolean value \"[REDACTED]\" for -dry-run: parse error"},
      {{"--proxy", "ftp://user:S3cretPass99@proxy.corp", "--gateway", "gw.example", "--ou", "u1"},
       "invalid proxy \"ftp://user@proxy.corp\": give http[s]://[user:password@]host[:port]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    auto result = Run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    // The line as the tool wraps it to the terminal.
    EXPECT_THAT(result.err, testing::StartsWith(installer::ScreenLines(c.firstLine + "\n")));
    EXPECT_THAT(result.err, Not(HasSubstr("S3cret")));
    EXPECT_THAT(result.err, Not(HasSubstr("Pass99")));
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(E2ETest, ContextNamesAreJudgedByCharacter) {
  struct Case {
    std::string context;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"\u65e5", 0, "Cluster: \u65e5 (https://127.0.0.1:6443)\n"},
      {"\u00e9", 0, "Cluster: \u00e9 (https://127.0.0.1:6443)\n"},
      {"a\u0085b", 2, "invalid context \"a\\u0085b\": a name holds no control character\n"},
      {"a\u009bb", 2, "invalid context \"a\\u009bb\": a name holds no control character\n"},
      {"a\x7f", 2, "invalid context \"a\\x7f\": a name holds no control character\n"},
      {"a\nb", 2, "invalid context \"a\\nb\": a name holds no control character\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    auto result = Run({"--uninstall", "--dry-run", "--context", c.context},
                      {{"FAKE_CONTEXTS", "\u65e5 \u00e9"}});
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.exitCode == 2)
      EXPECT_THAT(result.err, testing::StartsWith(c.err));
    else
      EXPECT_THAT(result.err, HasSubstr(c.err));
  }
}

// The line and paragraph separators end a line on some terminals and for every JavaScript
// reader of JSON: shown escaped wherever cluster or kubeconfig text is.
TEST_F(E2ETest, LineSeparatorsFromOutsideAreShownEscaped) {
  const std::string ls = "\u2028";
  // The kubeconfig's context, whole even with a line break in it.
  auto deployed = Run({"--gateway", "gw.example:8443", "--ou", "u1", "--token", kToken},
                      {{"FAKE_CONTEXT", "a" + ls + "b\nc"}});
  EXPECT_EQ(deployed.exitCode, 0);
  EXPECT_THAT(deployed.out, HasSubstr("\nCluster: a\\u2028b\\nc (https://127.0.0.1:6443)\n"));
  EXPECT_THAT(deployed.out, HasSubstr("\n  Cluster Name: a\\u2028b\\nc\n"));
  // A pod's waiting message, on the terminal and in -o json.
  const std::string pods =
      scratch.Write("pods.tsv",
                    "zdr-k8s-agent-7xk2p\tworker-1\tzdr-k8s-agent\t\t\"False\"\t\"Running\"\t"
                    "zdr-k8s-agent\t\t6\t\"SomethingUnknown\"\t\"back-off" +
                        ls + "restarting\u2029failed\"\t\t\t\t\"Error\"\t1\t\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status"}, std::vector<std::string>{"--status", "-o", "json"}}) {
    std::vector<std::string> over = args;
    over.push_back(kFakeWindow);  // the fake's agents send at each read: a short window will do
    auto result = Run(over, {{"FAKE_DAEMONSET", "2 2 2 2 1"}, {"FAKE_PODS", pods}});
    SCOPED_TRACE(result.out);
    EXPECT_EQ(result.exitCode, 3);
    // In -o json as the terminal shows it: the escape is the string's text.
    const std::string shown =
        args.size() == 1 ? result.out : nlohmann::json::parse(result.out).dump();
    EXPECT_THAT(shown, HasSubstr(args.size() == 1 ? "back-off\\u2028restarting\\u2029failed"
                                                  : "back-off\\\\u2028restarting\\\\u2029failed"));
    for (const std::string& raw : {ls, std::string("\u2029")}) {
      EXPECT_THAT(result.out, Not(HasSubstr(raw)));
      EXPECT_THAT(result.err, Not(HasSubstr(raw)));
    }
  }
}

}  // namespace
}  // namespace e2e
