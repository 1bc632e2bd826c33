#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/kubernetes/installer.hpp"
#include "testsupport/expected_report.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/installer_harness.hpp"
#include "testsupport/kubectl_keys.hpp"

namespace installer {
namespace {

using testsupport::kExitOne;
using testsupport::Ok;
using Reply = testsupport::FakeRunner::Reply;
const Reply kNoKubectl{"", "exec: \"kubectl\": executable file not found in $PATH"};

class StatusReportTest : public ::testing::Test, protected testsupport::InstallerHarness {};

TEST_F(StatusReportTest, ListsObjectsAndCommandsIgnoringFailures) {
  runner.EchoInto(&out);
  std::vector<std::string> podListing;
  runner.Intercept([&](const std::string&, const std::vector<std::string>& args) {
    if (args.size() > 1 && args[1] == "pods") podListing = args;
    return std::optional<Reply>();
  });
  runner.On("kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent", kExitOne);
  runner.On("kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent", Ok(""));
  runner.On(
      "kubectl get pods -n zandrel-collector-agent -l app in "
      "(zdr-k8s-agent,zdr-k8s-cluster-agent) -o wide",
      kNoKubectl);

  installer.showStatus();

  EXPECT_EQ(out.out,
            testsupport::ExpectedStatusReport(
                "<run kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent>\n",
                "<run kubectl get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent>\n",
                "<run kubectl get pods -n zandrel-collector-agent -l app in "
                "(zdr-k8s-agent,zdr-k8s-cluster-agent) -o wide>\n"));
  EXPECT_EQ(podListing, (std::vector<std::string>{
                            "get", "pods", "-n", "zandrel-collector-agent", "-l",
                            "app in (zdr-k8s-agent,zdr-k8s-cluster-agent)", "-o", "wide"}));
  EXPECT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(out.err, "");
}

}  // namespace
}  // namespace installer
