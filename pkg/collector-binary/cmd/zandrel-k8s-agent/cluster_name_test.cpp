/*
 * Runs SettleClusterName against a table of inputs, with a scripted kubectl and a recording output
 * in place of the real ones. Each row sets the configured name, the --context option, the target
 * read at the start and kubectl's reply, then states the name and the printed text it expects. The
 * test body checks the result first, then the output and the recorded calls that the same call
 * left behind.
 */
#include "zandrel-k8s-agent/cluster_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "testsupport/fakes.hpp"
#include "testsupport/kubectl_keys.hpp"

namespace app {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;
using testsupport::kContextQuery;
using testsupport::kExitOne;
using testsupport::Ok;

// Rows fill these fields by position, so a new field belongs at the end with a default; put
// elsewhere, it would shift the values of the existing rows.
struct ClusterNameCase {
  const char* name;
  const char* given;
  std::optional<Reply> context;  // nullopt: kubectl must not be asked
  // Compared with the whole of standard output, newline included; empty means that nothing may be
  // printed.
  std::string detectionLine;
  std::string effective;
  const char* contextOption = "";
  // What the run read at its start; nullopt: nothing, so kubectl is asked.
  std::optional<installer::ClusterTarget> target = std::nullopt;
};

class ClusterNameTest : public ::testing::TestWithParam<ClusterNameCase> {};

TEST_P(ClusterNameTest, GivenElseTheContextsElseTheDefault) {
  const ClusterNameCase& c = GetParam();
  FakeRunner runner;
  testsupport::RecordingOutput out;
  // The reply is scripted only for rows that expect the question; for the others the count of
  // calls below shows that it was not asked.
  if (c.context) runner.On(kContextQuery, *c.context);
  const installer::Config config{.GatewayIP = "",
                                 .OrganizationalUnit = "",
                                 .ClusterName = c.given,
                                 .GatewayToken = "",
                                 .APIKeyID = "",
                                 .APIKeySecret = "",
                                 .Context = c.contextOption,
                                 .Target = c.target};

  EXPECT_EQ(SettleClusterName(config, runner, out), c.effective);

  EXPECT_EQ(out.out, c.detectionLine);
  // Exactly one query when a reply is given, so asking twice fails the row as surely as asking
  // when the name is already known.
  EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), kContextQuery), c.context ? 1 : 0);
}

// The reason goes between the parentheses as it is: "exit status 1" gives "Could not detect
// cluster name (exit status 1), using: default-cluster".
std::string DefaultLine(const std::string& reason) {
  return "Could not detect cluster name (" + reason + "), using: default-cluster\n";
}
const std::string kEmpty = DefaultLine("the current context is empty");
const std::string kNotUtf8 = DefaultLine("the current context name is not UTF-8");

// A target that is present but empty differs from none: NoneReadAtTheStart must fall back without
// asking kubectl. In ContextWithOverlongSlash the literal is split before "dev" because a hex
// escape takes in every hex digit after it, and "d" and "e" are such digits. The row names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    App, ClusterNameTest,
    ::testing::Values(
        ClusterNameCase{"Given", "prod-east", std::nullopt, "", "prod-east"},
        ClusterNameCase{"GivenBeforeTheContextOption", "prod-east", std::nullopt, "", "prod-east",
                        "prod 1"},
        ClusterNameCase{"ContextOption", "", std::nullopt, "Cluster name from --context: prod 1\n",
                        "prod 1", "prod 1"},
        ClusterNameCase{"ReadAtTheStart", "", std::nullopt, "Detected cluster name: kind-dev\n",
                        "kind-dev", "", installer::ClusterTarget{"kind-dev", "", ""}},
        ClusterNameCase{"NoneReadAtTheStart", "", std::nullopt, DefaultLine("no current context"),
                        "default-cluster", "", installer::ClusterTarget{}},
        ClusterNameCase{"Detected", "", Ok("  kind-dev \n"), "Detected cluster name: kind-dev\n",
                        "kind-dev"},
        ClusterNameCase{"NoContext", "", kExitOne, DefaultLine("exit status 1"), "default-cluster"},
        ClusterNameCase{"KubectlMissing", "",
                        Reply{"", "exec: \"kubectl\": executable file not found in $PATH"},
                        DefaultLine("exec: \"kubectl\": executable file not found in $PATH"),
                        "default-cluster"},
        ClusterNameCase{"LookUpTimedOut", "", Reply{"", "kubectl timed out after 1m0s"},
                        DefaultLine("kubectl timed out after 1m0s"), "default-cluster"},
        // An empty name would be refused by the collectors: treated like no context at all.
        ClusterNameCase{"EmptyContext", "", Ok(""), kEmpty, "default-cluster"},
        ClusterNameCase{"BlankContext", "", Ok(" \n"), kEmpty, "default-cluster"},
        // Such a name cannot be rendered: treated like no context either, not a failed run.
        ClusterNameCase{"ContextNotUtf8", "", Ok("kind-\xff\n"), kNotUtf8, "default-cluster"},
        ClusterNameCase{"ContextWithTruncatedCharacter", "", Ok("kind-\xc3"), kNotUtf8,
                        "default-cluster"},
        ClusterNameCase{"ContextWithOverlongSlash", "",
                        Ok("kind\xc0\xaf"
                           "dev"),
                        kNotUtf8, "default-cluster"},
        ClusterNameCase{"ContextInUtf8", "", Ok("kind-\xc3\xa9t\xc3\xa9\n"),
                        "Detected cluster name: kind-\xc3\xa9t\xc3\xa9\n",
                        "kind-\xc3\xa9t\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app
