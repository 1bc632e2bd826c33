#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <csignal>
#include <string>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/manifest/render.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

// Stands in for "nc -l -p 9999": keeps its arguments and what it is fed, and on its second call
// ends the serving loop by stopping the shell that runs it.
constexpr const char* kFakeNc = R"(#!/bin/sh
count=$(cat "$CAPTURE/count" 2>/dev/null || echo 0)
count=$((count + 1))
echo "$count" > "$CAPTURE/count"
echo "$*" > "$CAPTURE/args.$count"
cat > "$CAPTURE/reply.$count"
if [ "$count" -ge 2 ]; then kill -TERM "$PPID"; fi
)";

std::string Unescaped(std::string value) {
  // Undoes the manifest's $$ the way Kubernetes does; the values here hold no $(NAME).
  for (std::size_t at = value.find("$$"); at != std::string::npos; at = value.find("$$", at + 1))
    value.erase(at, 1);
  return value;
}

TEST(IdentitySidecar, ServesTheIdentityMetricByteForByte) {
  struct Case {
    std::string organizationalUnit;
    std::string clusterName;
  };
  const Case cases[] = {
      {"u1", "prod"},
      // printf must not read the values as formats, nor the shell expand them.
      {"50% \\n $HOME", "c%s\\x %d $$ \\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clusterName);
    auto rendered =
        RenderManifest(agentManifestTemplate, {.gateway = "gw",
                                               .organizationalUnit = c.organizationalUnit,
                                               .clusterName = c.clusterName,
                                               .gatewayToken = "t"});
    ASSERT_TRUE(rendered) << rendered.error().message;
    std::vector<YAML::Node> documents = YAML::LoadAll(*rendered);
    ASSERT_EQ(documents.size(), 9u);
    YAML::Node sidecar = documents[8]["spec"]["template"]["spec"]["containers"][1];
    ASSERT_EQ(sidecar["name"].Scalar(), "custom-metrics");
    ASSERT_EQ(sidecar["command"].size(), 3u);
    EXPECT_EQ(sidecar["command"][0].Scalar(), "/bin/sh");
    EXPECT_EQ(sidecar["command"][1].Scalar(), "-c");
    std::string script = sidecar["command"][2].Scalar();
    // Kubernetes rewrites $(NAME) and $$ in a command too; the script must hold neither.
    EXPECT_EQ(script.find("$("), std::string::npos);
    EXPECT_EQ(script.find("$$"), std::string::npos);

    YAML::Node env = sidecar["env"];
    ASSERT_EQ(env.size(), 2u);
    ASSERT_EQ(env[0]["name"].Scalar(), "K8S_CLUSTER_NAME");
    ASSERT_EQ(env[1]["name"].Scalar(), "OU");
    std::string clusterName = Unescaped(env[0]["value"].Scalar());
    std::string unit = Unescaped(env[1]["value"].Scalar());
    ASSERT_EQ(clusterName, c.clusterName);
    ASSERT_EQ(unit, c.organizationalUnit);

    testsupport::ScratchDir scratch;
    scratch.Write("bin/nc", kFakeNc, 0755);
    auto result = testsupport::RunProcess(
        {"/bin/sh", "-c", script},
        {"PATH=" + scratch.path() + "/bin:/usr/bin:/bin", "CAPTURE=" + scratch.path(),
         "K8S_CLUSTER_NAME=" + clusterName, "OU=" + unit});
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    EXPECT_EQ(result.err, "");

    const std::string reply =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/plain\r\n"
        "Connection: close\r\n"
        "\r\n"
        "# HELP k8s_cluster_name Kubernetes cluster name identifier metric\n"
        "# TYPE k8s_cluster_name gauge\n"
        "k8s_cluster_name{ou=\"" +
        c.organizationalUnit + "\",name=\"" + c.clusterName + "\",entity_id=\"" + c.clusterName +
        "\"} 1\n";
    // Every pass of the loop starts a new listener with the same reply.
    for (const char* pass : {"1", "2"}) {
      EXPECT_EQ(testsupport::ReadFile(scratch.path() + "/args." + pass), "-l -p 9999\n");
      EXPECT_EQ(testsupport::ReadFile(scratch.path() + "/reply." + pass), reply) << pass;
    }
  }
}

}  // namespace
}  // namespace installer
