#include "installer/common/cluster_target.hpp"

#include <gtest/gtest.h>

#include "testsupport/fakes.hpp"

namespace installer {
namespace {

const std::string kView =
    "kubectl config view --minify -o jsonpath={\"\\x1e\"}{.current-context}{\"\\t\"}{.clusters[0]."
    "cluster.server}";

TEST(ClusterTargetTest, OneLocalReadNamesTheContextAndItsServer) {
  struct Case {
    testsupport::FakeRunner::Reply reply;
    std::string chosen;
    std::string line, warnings, error;
  };
  const Case cases[] = {
      {testsupport::Ok("prod\thttps://10.0.0.1:6443"), "",
       "Cluster: prod (https://10.0.0.1:6443)\n", "", ""},
      {testsupport::Ok("W1221 warning one\n\x1b]0;title\x07\nprod\thttps://h"), "",
       "Cluster: prod (https://h)\n", "W1221 warning one\n\\x1b]0;title\\x07\n", ""},
      {testsupport::Ok("\xe2\x80\xae"
                       "dorp\thttps://h\x1b[2J"),
       "", "Cluster: \\u202edorp (https://h\\x1b[2J)\n", "", ""},
      {testsupport::Ok("-v=0\t"), "-v=0", "Cluster: -v=0\n", "", ""},
      {{"error: current-context must exist in order to minify\n", "exit status 1"},
       "",
       "Cluster: (no current context)\n",
       "",
       ""},
      {{"error: cannot locate context prdo\n", "exit status 1"},
       "prdo",
       "",
       "",
       "context \"prdo\" is not in the kubeconfig"},
      {{"", "exec: \"kubectl\": executable file not found in $PATH"},
       "",
       "",
       "",
       "exec: \"kubectl\": executable file not found in $PATH"},
      {{"error: error loading config file \"/k\": yaml: line 2: \x1b[1mbad\n", "exit status 1"},
       "",
       "",
       "",
       "error: error loading config file \"/k\": yaml: line 2: \\x1b[1mbad"},
      // The answer begins with its mark: a name with a line break is not cut to its last line,
      // and what kubectl says before it is redacted, a secret split over its lines too.
      {testsupport::Ok("W1 said hunter2-\nsecret\n\x1e"
                       "a\nb\thttps://h"),
       "", "Cluster: a\\nb (https://h)\n", "W1 said [REDACTED]\n[REDACTED]\n", ""},
      {testsupport::Ok("\x1e"
                       "a\u2028b\thttps://h"),
       "", "Cluster: a\\u2028b (https://h)\n", "", ""},
      // A flooded answer is named by its bound, not shown.
      {{std::string(4096, 'x') + "\nflood hunter2-secret", "kubectl output exceeds 1 MiB"},
       "",
       "",
       "",
       "kubectl output exceeds 1 MiB"},
      {{"error: bad config aHVudGVyMi1zZWNyZXQ=\n", "exit status 1"},
       "",
       "",
       "",
       "error: bad config [REDACTED]Q="},
  };
  const Redactor redactor({"hunter2-secret"});
  for (const Case& c : cases) {
    testsupport::FakeRunner runner;
    runner.RedactWith(redactor);
    runner.On(kView, c.reply);
    auto target = ReadClusterTarget(runner, c.chosen);
    if (!c.error.empty()) {
      ASSERT_FALSE(target) << c.error;
      EXPECT_EQ(target.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(ClusterLine(*target), c.line);
    EXPECT_EQ(ShownWarnings(*target), c.warnings);
    EXPECT_EQ(runner.calls, std::vector<std::string>{"& " + kView});
  }
}

}  // namespace
}  // namespace installer
