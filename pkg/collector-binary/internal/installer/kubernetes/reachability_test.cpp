#include "installer/kubernetes/reachability.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/fakes.hpp"

namespace installer {
namespace {

const std::string kNamespaceRead =
    "& kubectl get namespace zandrel-collector-agent --ignore-not-found -o "
    "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}{\"\\t\"}{.metadata.annotations}";

// The read's answer is handed on only when it is the fields alone: a warning of kubectl's on
// standard error, before or after them, leaves the namespace to be read again, where kubectl
// shows it.
TEST(CheckReachable, HandsOnTheNamespaceFieldsItRead) {
  const std::string labels = "{\"kubernetes.io/metadata.name\":\"zandrel-collector-agent\"}";
  const std::string warning = "W1221 06:00:43.279808    9083 loader.go:223] config warning\n";
  struct Case {
    std::string output, error;
    std::optional<std::string> fields;
    bool missing;
  };
  const Case cases[] = {
      {"", "", "", true},
      {"zandrel-collector-agent\t" + labels, "", "zandrel-collector-agent\t" + labels, false},
      {"zandrel-collector-agent\t", "", "zandrel-collector-agent\t", false},
      {warning, "", std::nullopt, false},
      {warning + "zandrel-collector-agent\t" + labels, "", std::nullopt, false},
      {"zandrel-collector-agent\t" + labels + warning, "", std::nullopt, false},
      {"namespace/zandrel-collector-agent\n", "", std::nullopt, false},
      // A failure that is not an unreachable server is left to the steps that read again.
      {"Error from server (Forbidden): namespaces \"zandrel-collector-agent\" is forbidden: User "
       "\"dev\" cannot get resource \"namespaces\"\n",
       "exit status 1", std::nullopt, false},
      {"", "signal: killed", std::nullopt, false},
  };
  for (const Case& c : cases) {
    testsupport::FakeRunner runner;
    runner.On(kNamespaceRead.substr(2), {c.output, c.error});
    auto seen = CheckReachable(runner);
    ASSERT_TRUE(seen) << c.output;
    EXPECT_EQ(seen->fields, c.fields) << c.output;
    EXPECT_EQ(seen->Missing(), c.missing) << c.output;
    EXPECT_EQ(runner.calls, std::vector<std::string>{kNamespaceRead});
  }
}

TEST(CheckReachable, StopsAtAServerItCannotUse) {
  testsupport::FakeRunner runner;
  runner.On(kNamespaceRead.substr(2),
            {"error: You must be logged in to the server (Unauthorized)\n", "exit status 1"});
  auto seen = CheckReachable(runner);
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().message,
            "cannot reach the cluster: error: You must be logged in to the server (Unauthorized)");
}

}  // namespace
}  // namespace installer
