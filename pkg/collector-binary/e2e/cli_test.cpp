#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/e2e_fixture.hpp"

namespace e2e {
namespace {

const char kHelpScreen[] =
    "Zandrel K8s Agent v1.0.0\n"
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

std::string Listing(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -api-key-id string\n"
         "    \tAPI key client ID (exchanges for gateway token automatically)\n"
         "  -api-key-secret string\n"
         "    \tAPI key client secret\n"
         "  -cluster-name string\n"
         "    \tKubernetes cluster name (optional, auto-detected)\n"
         "  -dry-run\n"
         "    \tPrint the manifest instead of applying it\n"
         "  -gateway string\n"
         "    \tGateway IP address\n"
         "  -kubeconfig string\n"
         "    \tPath to kubeconfig file (optional, auto-detected)\n"
         "  -ou string\n"
         "    \tOrganizational Unit (UUID)\n"
         "  -status\n"
         "    \tReport whether the installed agent is ready, and why not\n"
         "  -token string\n"
         "    \tGateway JWT token for OIDC authentication (from Keycloak)\n"
         "  -uninstall\n"
         "    \tRemove the agent and its cluster-wide access rights\n"
         "  -version\n"
         "    \tShow version\n";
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

TEST_F(CliTest, HelpScreenWhenGatewayOrUnitIsMissing) {
  for (const auto& args : ArgLists{
           {},
           {"--ou", "u"},
           {"-gateway=gw"},
           {"--gateway=", "--ou=u"},
           {"--version=false", "--gateway", "gw", "-ou="},
           // Parsing stops at the first non-option or a lone "--"; what follows is ignored.
           {"deploy", "--gateway", "gw", "--ou", "u"},
           {"--gateway", "gw", "-", "--ou", "u"},
           {"--gateway", "gw", "--", "--ou", "u"},
           {"--ou", "u", "extra", "--bogus", "-h"},
       }) {
    SCOPED_TRACE(Joined(args));
    auto result = Run(args);
    EXPECT_EQ(result.out, kHelpScreen);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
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

TEST_F(CliTest, HelpOptionPrintsTheListingWithStatus0) {
  for (const auto& args : ArgLists{{"-h"}, {"--help"}, {"-help=x"}, {"--version", "--h=0"}}) {
    SCOPED_TRACE(Joined(args));
    auto result = Run(args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, Listing(ZKA_BINARY));
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(CliTest, ListingNamesTheProgramAsTyped) {
  std::filesystem::create_symlink(ZKA_BINARY, bin + "/zka");
  auto result =
      testsupport::RunProcess({"./zka", "--help"}, testsupport::EnvironmentWith({}), "", bin);
  EXPECT_EQ(result.err, Listing("./zka"));
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace e2e
