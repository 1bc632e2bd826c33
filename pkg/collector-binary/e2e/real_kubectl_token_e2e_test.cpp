// Where the token and a proxy's password end up in the cluster, read back with the real kubectl
// as an operator (or a backup) would read them: once, base64 in the Secret's data.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "e2e/real_kubectl_fixture.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The proxy holds a password: the URL goes into the Secret, and the settings record keeps it
// without the password.
const std::string kProxy = "http://agent:pw-7Hq2@127.0.0.1:3128";
const std::string kProxyBase64 = "aHR0cDovL2FnZW50OnB3LTdIcTJAMTI3LjAuMC4xOjMxMjg=";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> InstallWith(const std::string& token) {
  std::vector<std::string> args = kInstall;
  args.back() = token;
  args.insert(args.end(), {"--proxy", kProxy});
  return args;
}

class RealKubectlTokenTest : public RealKubectlTest {
 protected:
  // Every object of the agent as YAML, the namespaced kinds the agent has first.
  std::string Objects() {
    auto namespaced =
        Kubectl({"get", "secret,daemonset,deployment,configmap", "-n", kNs, "-o", "yaml"});
    auto rest = Kubectl(
        {"get", "namespace/" + kNs, "serviceaccount/zdr-k8s-agent", "-n", kNs, "-o", "yaml"});
    auto cluster = Kubectl(
        {"get", "clusterrole/zdr-k8s-agent", "clusterrolebinding/zdr-k8s-agent", "-o", "yaml"});
    EXPECT_EQ(namespaced.exitCode + rest.exitCode + cluster.exitCode, 0)
        << namespaced.err << rest.err << cluster.err;
    return namespaced.out + rest.out + cluster.out;
  }

  // What kubectl diff prints of the manifest the tool renders for another token.
  testsupport::ProcessResult DiffWith(const std::string& token) {
    std::vector<std::string> args = InstallWith(token);
    args.insert(args.begin(), "--dry-run");
    auto render = Tool(args);
    EXPECT_EQ(render.exitCode, 0) << render.err;
    return Kubectl({"diff", "-f", scratch_.Write("later.yaml", render.out)});
  }

  void ExpectTheSecretsOnlyInTheSecretsData(const std::string& token,
                                            const std::string& tokenBase64) {
    const std::string objects = Objects();
    EXPECT_EQ(Count(objects, token), 0u) << objects;
    EXPECT_EQ(Count(objects, tokenBase64), 1u) << objects;
    EXPECT_EQ(Count(objects, "pw-7Hq2"), 0u) << objects;
    EXPECT_EQ(Count(objects, kProxyBase64), 1u) << objects;
    EXPECT_THAT(objects, Not(HasSubstr("last-applied-configuration")));
  }
};

TEST_F(RealKubectlTokenTest, TheTokenAndTheProxyLiveOnlyInTheSecretsData) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_EQ(Tool(InstallWith("token-one")).exitCode, 0);
  ExpectTheSecretsOnlyInTheSecretsData("token-one", "dG9rZW4tb25l");
  const std::string version = Kubectl({"get", "secret", "zdr-k8s-agent-token", "-n", kNs, "-o",
                                       "jsonpath={.metadata.resourceVersion}"})
                                  .out;

  // The same inputs again change nothing the server keeps.
  ASSERT_EQ(Tool(InstallWith("token-one")).exitCode, 0);
  EXPECT_EQ(Kubectl({"get", "secret", "zdr-k8s-agent-token", "-n", kNs, "-o",
                     "jsonpath={.metadata.resourceVersion}"})
                .out,
            version);

  ASSERT_EQ(Tool(InstallWith("token-two")).exitCode, 0);
  ExpectTheSecretsOnlyInTheSecretsData("token-two", "dG9rZW4tdHdv");

  // The diff of a later render shows the Secret changed, masked, and neither token.
  auto diff = DiffWith("token-three");
  EXPECT_EQ(diff.exitCode, 1) << diff.err;
  EXPECT_THAT(diff.out, HasSubstr("-  token: '*** (before)'\n+  token: '*** (after)'\n"));
  for (const char* secret : {"token-two", "dG9rZW4tdHdv", "token-three",
                             "dG9rZW4tdGhyZWU=", "pw-7Hq2", kProxyBase64.c_str()})
    EXPECT_THAT(diff.out, Not(HasSubstr(secret))) << secret;
}

// An agent an earlier version installed with client-side apply: every object carries the
// annotation copying what was applied, the Secret's token in clear among it. The first
// re-install takes the objects over and the annotation goes, whichever client of the table runs.
class RealKubectlOldInstallTest : public RealKubectlTokenTest,
                                  public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { UseClient(GetParam()); }
};

TEST_P(RealKubectlOldInstallTest, AReinstallRemovesTheCopyAnOldInstallLeft) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.version = GetParam()}));
  std::vector<std::string> render = InstallWith("token-one");
  render.insert(render.begin(), "--dry-run");
  auto old = Kubectl({"apply", "-f", scratch_.Write("old.yaml", Tool(render).out)});
  ASSERT_EQ(old.exitCode, 0) << old.err;
  auto annotated = Kubectl({"get", "secret", "zdr-k8s-agent-token", "-n", kNs, "-o", "yaml"});
  ASSERT_THAT(annotated.out, HasSubstr("kubectl.kubernetes.io/last-applied-configuration"));
  ASSERT_THAT(annotated.out, HasSubstr("token-one"));

  auto run = Tool(InstallWith("token-one"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectTheSecretsOnlyInTheSecretsData("token-one", "dG9rZW4tb25l");
  auto diff = DiffWith("token-two");
  for (const char* secret : {"token-one", "dG9rZW4tb25l", "token-two", "dG9rZW4tdHdv"})
    EXPECT_THAT(diff.out, Not(HasSubstr(secret))) << secret;
}

INSTANTIATE_TEST_SUITE_P(Clients, RealKubectlOldInstallTest, ::testing::ValuesIn(kClients),
                         ClientTestName);

}  // namespace
}  // namespace e2e
