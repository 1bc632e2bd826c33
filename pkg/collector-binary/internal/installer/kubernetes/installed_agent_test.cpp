#include "installer/kubernetes/installed_agent.hpp"

#include <gtest/gtest.h>

#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"

namespace installer {
namespace {

using testsupport::Ok;

const std::string kEnv =
    R"([{"name":"K8S_NODE_NAME","valueFrom":{"fieldRef":{"fieldPath":"spec.nodeName"}}},)"
    R"({"name":"K8S_CLUSTER_NAME","value":"c$$1"},)"
    R"({"name":"GATEWAY_OTLP_ENDPOINT","value":"https://gw:4318"},{"name":"OU","value":"u1"}])";

std::string Printed(const std::string& annotations) { return annotations + "\n" + kEnv + "\n"; }

TEST(InstalledAgent, SaysWhatItKnowsOfItself) {
  const struct {
    const char* name;
    std::string printed;
    std::string lines;
  } cases[] = {
      {"recorded",
       Printed(R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 1.0.0",)"
               R"("agent.zandrel.io/installed-at":"2026-01-05T10:00:00Z",)"
               R"("agent.zandrel.io/settings":"{\"agent-memory\":\"1Gi\",)"
               R"(\"proxy\":\"http://u@p:3128\",\"proxy-password\":true}"})"),
       "Installed: by zandrel-k8s-agent 1.0.0 at 2026-01-05T10:00:00Z; gateway gw:4318; unit u1; "
       "cluster name c$1\n"
       "Settings: agent-memory=1Gi, proxy=http://u@p:3128 (the proxy with a password)\n"},
      {"recorded with the defaults",
       Printed(R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 1.0.0",)"
               R"("agent.zandrel.io/installed-at":"2026-01-05T10:00:00Z",)"
               R"("agent.zandrel.io/settings":"{}"})"),
       "Installed: by zandrel-k8s-agent 1.0.0 at 2026-01-05T10:00:00Z; gateway gw:4318; unit u1; "
       "cluster name c$1\nSettings: the defaults\n"},
      {"an earlier version", Printed(""),
       "Installed: by an earlier version (no record); gateway gw:4318; unit u1; cluster name "
       "c$1\n"},
      // What the cluster holds is shown safely.
      {"outside text", Printed(R"({"agent.zandrel.io/installed-by":"x\u001b[31m"})"),
       "Installed: by x\\x1b[31m (a render for GitOps, no time); gateway gw:4318; unit u1; "
       "cluster name c$1\n"},
      {"a render for GitOps",
       Printed(R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 1.0.0",)"
               R"("agent.zandrel.io/settings":"{}"})"),
       "Installed: by zandrel-k8s-agent 1.0.0 (a render for GitOps, no time); gateway gw:4318; "
       "unit u1; cluster name c$1\nSettings: the defaults\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InstalledLines(ParseInstalledAgent(c.printed)), c.lines);
  }
  EXPECT_FALSE(ParseInstalledAgent("").found);
  EXPECT_EQ(InstalledLines(Fail("exit status 1")),
            "Installed: could not be read (exit status 1)\n");
}

TEST(MergeSettings, KeepsWhatIsNotGivenAgain) {
  RecordedSettings recorded{{.imageRegistry = "reg.corp",
                             .proxy = "http://p:3128",
                             .priorityClass = "high",
                             .agentMemory = "1Gi"},
                            false};
  auto merged = MergeSettings({.agentMemory = "2Gi"}, {"agent-memory", "image-registry"}, recorded);
  ASSERT_TRUE(merged);
  // Given empty: back to the default; given: the new value; not given: kept.
  EXPECT_EQ(
      merged->settings,
      (AgentSettings{.proxy = "http://p:3128", .priorityClass = "high", .agentMemory = "2Gi"}));
  EXPECT_EQ(merged->kept, (std::vector<std::string>{"priority-class=high", "proxy=http://p:3128"}));

  auto none = MergeSettings({.agentMemory = "2Gi"}, {"agent-memory"}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->kept.empty());

  recorded.proxyHadPassword = true;
  auto stopped = MergeSettings({}, {}, recorded);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message,
            "the installed agent's proxy has a password: give --proxy again");
  EXPECT_TRUE(MergeSettings({}, {"proxy"}, recorded));
}

TEST(IsNewerVersion, ComparesNumberByNumber) {
  EXPECT_TRUE(IsNewerVersion("1.0.1", "1.0.0"));
  EXPECT_TRUE(IsNewerVersion("1.10.0", "1.9.9"));
  EXPECT_TRUE(IsNewerVersion("2", "1.9"));
  EXPECT_FALSE(IsNewerVersion("1.0.0", "1.0.0"));
  EXPECT_FALSE(IsNewerVersion("1.0", "1.0.0"));
  EXPECT_FALSE(IsNewerVersion("0.9.12", "1.0.0"));
}

TEST(SettleAgentSettings, PrintsWhatItKeptAndWarnsOfANewerInstaller) {
  testsupport::FakeRunner runner;
  testsupport::RecordingOutput out;
  runner.On(testsupport::kInstalledAgentRead,
            Ok(Printed(R"({"agent.zandrel.io/installed-by":"zandrel-k8s-agent 9.1.0",)"
                       R"("agent.zandrel.io/settings":"{\"image-registry\":\"reg.corp\"}"})")));
  Config config;
  ASSERT_TRUE(SettleAgentSettings(config, runner, out, false, {}));
  EXPECT_EQ(config.Settings.imageRegistry, "reg.corp");
  EXPECT_EQ(out.out,
            "Settings kept from the installed agent: image-registry=reg.corp\n"
            "[WARN] The agent was installed by zandrel-k8s-agent 9.1.0, newer than this 1.0.0\n");
}

TEST(SettleAgentSettings, ADryRunWithoutTheClusterWarnsAnInstallStops) {
  for (const bool dryRun : {true, false}) {
    testsupport::FakeRunner runner;
    testsupport::RecordingOutput out;
    runner.On(testsupport::kInstalledAgentRead, {"", "exit status 1"});
    Config config;
    config.Settings.agentMemory = "1Gi";
    auto settled = SettleAgentSettings(config, runner, out, dryRun, {});
    EXPECT_EQ(config.Settings.agentMemory, "1Gi");
    if (dryRun) {
      EXPECT_TRUE(settled);
      EXPECT_EQ(out.out, "[WARN] Could not read the installed agent's settings: exit status 1\n");
    } else {
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error().message,
                "failed to read the installed agent's settings: exit status 1");
      EXPECT_EQ(out.out, "");
    }
  }
}

// The record is read unless the run's first read found no namespace for it to be in: then no
// agent is installed, just as when the read answers nothing.
TEST(SettleAgentSettings, ReadsTheRecordUnlessTheNamespaceIsMissing) {
  struct Case {
    NamespaceSeen seen;
    std::vector<std::string> calls;
    std::string kept;
  };
  const std::vector<std::string> read = {testsupport::kInstalledAgentRead};
  for (const auto& [seen, calls, kept] : std::vector<Case>{
           {{""}, {}, ""},
           {{"\n"}, {}, ""},
           {{"zandrel-collector-agent\t{}"}, read, "reg.corp"},
           {{std::nullopt}, read, "reg.corp"},
       }) {
    testsupport::FakeRunner runner;
    testsupport::RecordingOutput out;
    runner.On(testsupport::kInstalledAgentRead,
              Ok(Printed(R"({"agent.zandrel.io/settings":"{\"image-registry\":\"reg.corp\"}"})")));
    Config config;
    ASSERT_TRUE(SettleAgentSettings(config, runner, out, false, seen));
    EXPECT_EQ(runner.calls, calls) << seen.fields.value_or("(none)");
    EXPECT_EQ(config.Settings.imageRegistry, kept);
    EXPECT_EQ(out.out, kept.empty()
                           ? ""
                           : "Settings kept from the installed agent: image-registry=reg.corp\n");
  }
}

}  // namespace
}  // namespace installer
