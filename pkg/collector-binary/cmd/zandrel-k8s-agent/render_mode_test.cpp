#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "installer/common/screen_lines.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/map_environment.hpp"
#include "zandrel-k8s-agent/app.hpp"

namespace app {
namespace {

const std::vector<std::string> kRender = {"zandrel-k8s-agent",
                                          "--render",
                                          "--gateway",
                                          "gw.example:4318",
                                          "--ou",
                                          "u1",
                                          "--cluster-name",
                                          "prod",
                                          "--agent-memory",
                                          "1Gi",
                                          "--proxy",
                                          "http://proxy.corp:3128",
                                          "--token-secret",
                                          "vault-gateway"};

struct Rendered {
  int status;
  std::string out, err;
  bool kubectlRunnerMade;
};

// A render in process at the given clock time, with no kubeconfig anywhere: the runner that
// would run kubectl is never made.
Rendered RenderAt(const std::vector<std::string>& args, std::chrono::system_clock::time_point at,
                  const testsupport::MapEnvironment& env = testsupport::MapEnvironment()) {
  testsupport::RecordingOutput out;
  testsupport::CountingSleeper sleeper;
  bool made = false;
  Seams seams{env,
              out,
              sleeper,
              nullptr,
              [&](installer::KubectlTarget, installer::Output&) {
                made = true;
                return std::make_unique<testsupport::FakeRunner>();
              },
              [at] { return at; }};
  const int status = app::Run(args, seams);
  return {status, out.out, out.err, made};
}

TEST(RenderModeTest, TheSameOptionsGiveTheSameTextAtAnyTimeWithNoSecretAndNoKubectl) {
  const auto first = RenderAt(kRender, std::chrono::system_clock::time_point{});
  const auto later = RenderAt(kRender, std::chrono::system_clock::time_point{} +
                                           std::chrono::hours(24 * 400) + std::chrono::seconds(7));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_FALSE(first.kubectlRunnerMade);
  EXPECT_FALSE(later.kubectlRunnerMade);
  EXPECT_EQ(first.out, later.out);
  EXPECT_EQ(first.err,
            installer::ScreenLines(
                "Rendered for GitOps: the Secret vault-gateway (key token) must exist in "
                "namespace zandrel-collector-agent before the agents start\n"));
  EXPECT_EQ(later.err, first.err);
  EXPECT_THAT(first.out, testing::StartsWith("# The telemetry agent"));
  for (const char* absent :
       {"kind: Secret", "stringData", "installed-at", "values-sha256", "checksum/secret",
        "token-expires-at", "1970", "PLACEHOLDER", "zdr-k8s-agent-token"})
    EXPECT_THAT(first.out, testing::Not(testing::HasSubstr(absent))) << absent;
  // What --status reads of a synced agent is there.
  for (const char* kept : {"agent.zandrel.io/installed-by: \"zandrel-k8s-agent 1.0.0\"",
                           "agent.zandrel.io/settings: \"{", "checksum/config: \"",
                           "secretKeyRef:", "name: \"vault-gateway\"", "key: \"token\""})
    EXPECT_THAT(first.out, testing::HasSubstr(kept)) << kept;
}

struct RenderUsageCase {
  const char* name;
  std::vector<std::string> args;  // after kRender's
  std::string firstLine;
  std::vector<std::pair<std::string, std::string>> env = {};
};

class RenderUsageTest : public ::testing::TestWithParam<RenderUsageCase> {};

TEST_P(RenderUsageTest, IsAUsageErrorNamingWhatConflictsOrIsMissing) {
  const RenderUsageCase& c = GetParam();
  std::vector<std::string> args = {"zandrel-k8s-agent", "--render"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  testsupport::MapEnvironment env;
  for (const auto& [name, value] : c.env) env.Set(name, value);
  const auto rendered = RenderAt(args, {}, env);
  EXPECT_EQ(rendered.status, 2);
  EXPECT_EQ(rendered.out, "");
  EXPECT_THAT(rendered.err, testing::StartsWith(installer::ScreenLines(c.firstLine + "\n")));
  EXPECT_THAT(rendered.err, testing::HasSubstr("Usage of zandrel-k8s-agent:\n"));
  EXPECT_THAT(rendered.err, testing::Not(testing::HasSubstr("s3cr3t")));
  EXPECT_FALSE(rendered.kubectlRunnerMade);
}

const std::vector<std::string> kWhole = {
    "--gateway",      "gw:4318", "--ou",           "u1",
    "--cluster-name", "prod",    "--token-secret", "vault-gateway"};
std::vector<std::string> WholeWith(std::vector<std::string> more) {
  std::vector<std::string> args = kWhole;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RenderUsageTest,
    ::testing::Values(
        RenderUsageCase{"NoClusterName",
                        {"--gateway", "gw:4318", "--ou", "u1", "--token-secret", "vault"},
                        "missing required option: --cluster-name"},
        RenderUsageCase{"NoTokenSecret",
                        {"--gateway", "gw:4318", "--ou", "u1", "--cluster-name", "prod"},
                        "missing required option: --token-secret"},
        RenderUsageCase{"Nothing",
                        {},
                        "missing required option: --gateway, --ou, --cluster-name, --token-secret"},
        RenderUsageCase{"Token", WholeWith({"--token", "s3cr3t"}),
                        "--render cannot be combined with --token"},
        RenderUsageCase{"ApiKeyId", WholeWith({"--api-key-id", "id"}),
                        "--render cannot be combined with --api-key-id"},
        RenderUsageCase{"ApiKeySecret", WholeWith({"--api-key-secret=s3cr3t"}),
                        "--render cannot be combined with --api-key-secret"},
        RenderUsageCase{"Status", WholeWith({"--status"}),
                        "--render cannot be combined with --status"},
        RenderUsageCase{"Uninstall", WholeWith({"--uninstall"}),
                        "--render cannot be combined with --uninstall"},
        RenderUsageCase{"DryRun", WholeWith({"--dry-run"}),
                        "--render cannot be combined with --dry-run"},
        RenderUsageCase{"Context", WholeWith({"--context", "prod"}),
                        "--render cannot be combined with --context"},
        RenderUsageCase{"Kubeconfig", WholeWith({"--kubeconfig", "/etc/kubeconfig"}),
                        "--render cannot be combined with --kubeconfig"},
        RenderUsageCase{"TokenVariable",
                        kWhole,
                        "--render cannot be combined with ZANDREL_GATEWAY_TOKEN: unset it",
                        {{"ZANDREL_GATEWAY_TOKEN", "s3cr3t"}}},
        RenderUsageCase{"ProxyPassword", WholeWith({"--proxy", "http://u:s3cr3t@proxy:3128"}),
                        "--render cannot write a proxy password: put the proxy URL in the token "
                        "Secret under the key proxy-url"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app
