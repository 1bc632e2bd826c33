// The schema check of the test API server (testsupport/kube_schema_check.js) on this machine's
// node: it loads the ES-module schema package on the node Debian ships (18) as on later ones, and
// one that cannot load its package says why, which stops the server from starting.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testsupport/kube_api_server.hpp"
#include "testsupport/scratch_dir.hpp"

namespace e2e {
namespace {

class KubeSchemaCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::OnPath("node")) return;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "node is not on PATH";
    GTEST_SKIP() << "node is not on PATH (scripts/install-deps.sh test)";
  }

  static testsupport::ProcessResult Check(const std::string& schemaDir, const std::string& input) {
    return testsupport::RunProcess({"/usr/bin/env", "node", ZKA_KUBE_SCHEMA_CHECK, schemaDir},
                                   testsupport::EnvironmentWith({}), input);
  }

  static std::string NodeVersion() {
    auto run = testsupport::RunProcess({"/usr/bin/env", "node", "--version"},
                                       testsupport::EnvironmentWith({}));
    while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
  }

  testsupport::ScratchDir scratch_;
};

TEST_F(KubeSchemaCheckTest, StartsOnThisMachinesNodeAndChecksObjects) {
  const std::string dir = testsupport::KubeSchemaDir();
  if (dir.empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "the schema package is not installed";
    GTEST_SKIP() << "the Kubernetes schema package is not installed (scripts/install-deps.sh test)";
  }
  const std::string node = NodeVersion();
  // Which node this was, in the test's output and in GoogleTest's XML report.
  RecordProperty("node", node);
  std::printf("the schema check ran on node %s\n", node.c_str());
  const std::string version =
      nlohmann::json::parse(testsupport::ReadFile(dir + "/kubernetes-models/package.json"))
          .at("version");
  auto run = Check(
      dir,
      R"({"object": {"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "a"}}})"
      "\n"
      R"({"object": {"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "a"}, "spek": 1}})"
      "\n");
  EXPECT_EQ(
      run.out,
      R"({"ready":true,"node":")" + node + R"(","package":"kubernetes-models )" + version +
          "\"}\n"
          R"({"ok":true})"
          "\n"
          R"({"code":400,"reason":"BadRequest","message":"Namespace in version \"v1\" cannot be handled as a Namespace: strict decoding error: unknown field \"spek\""})"
          "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(KubeSchemaCheckTest, APackageThatCannotLoadStopsTheServerWithTheReason) {
  const std::string node = NodeVersion();
  // A package that asks for a later node and whose modules this one cannot evaluate.
  scratch_.Write("loads-not/kubernetes-models/package.json",
                 R"({"version": "9.0.0", "type": "module", "engines": {"node": ">=99"}})");
  scratch_.Write("loads-not/kubernetes-models/_schemas/IoK8sApiCoreV1Namespace.js",
                 "throw new Error(\"this node lacks what the package needs\");\n");
  const std::string none = scratch_.path() + "/none";
  struct Case {
    std::string dir, reason;
  };
  for (const Case& c : std::vector<Case>{
           {scratch_.path() + "/loads-not",
            "node " + node +
                " cannot load kubernetes-models 9.0.0, which asks for node >=99: this node lacks "
                "what the package needs"},
           {none, "no schema package at " + none +
                      "/kubernetes-models: ENOENT: no such file or directory, open '" + none +
                      "/kubernetes-models/package.json'"},
       }) {
    const std::string said = "the schema check cannot start: " + c.reason;
    auto run = Check(c.dir, "");
    EXPECT_EQ(run.out, (nlohmann::json{{"error", said}}.dump() + "\n"));
    EXPECT_EQ(run.exitCode, 1);

    testsupport::ScratchDir serverDir;
    std::string why;
    auto server = testsupport::KubeApiServer::Start(serverDir.path(), {.schemaDir = c.dir}, why);
    EXPECT_FALSE(server);
    EXPECT_EQ(why, "the test API server did not start: " + said + "\n");
  }
}

}  // namespace
}  // namespace e2e
