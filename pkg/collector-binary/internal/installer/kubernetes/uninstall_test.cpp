#include "installer/kubernetes/uninstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "testsupport/rendered_manifest.hpp"

namespace installer {
namespace {

// An uninstall that keeps the namespace (it holds the operator's token Secret) deletes the
// agent's objects by name: every namespaced object the manifest applies must be among them, or
// it would stay behind.
TEST(UninstallTest, KeepingTheNamespaceDeletesEveryNamespacedObjectOfTheManifest) {
  std::vector<std::string> applied;
  for (const YAML::Node& document : testsupport::RenderedDocuments({})) {
    if (!document["metadata"]["namespace"]) continue;
    std::string kind = document["kind"].Scalar();
    std::ranges::transform(kind, kind.begin(), [](unsigned char c) { return std::tolower(c); });
    applied.push_back(kind + "/" + document["metadata"]["name"].Scalar());
  }
  std::vector<std::string> deleted = AgentNamespacedObjects();
  std::ranges::sort(applied);
  std::ranges::sort(deleted);
  EXPECT_EQ(applied, deleted);
  const auto commands = UninstallCommands(true);
  for (const auto& command : commands)
    EXPECT_EQ(std::ranges::find(command, "namespace"), command.end());
}

}  // namespace
}  // namespace installer
