/*
 * Checks the status report that showStatus prints, against a fake kubectl and a captured output.
 * In the first test the fake runner echoes its listing runs into the same output, so one string
 * comparison covers both the fixed text and the place of each listing. The second test looks only
 * at which pod listing is asked for, by terminal width. Both call showStatus without a desired pod
 * count, so the table branch runs and not the summary of unready pods.
 */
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
  // Returning no reply leaves the answer to the keyed replies below. The arguments are kept as a
  // vector because the joined key cannot show that the selector, which has spaces in it, is one
  // argument.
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
  // Three listings and no more: a failed one is neither retried nor followed by another read.
  EXPECT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(out.err, "");
}

// The wide listing folds each line in two on a terminal narrower than it: there the plain one.
TEST_F(StatusReportTest, ThePodListingIsWideUnlessTheTerminalIsNarrower) {
  const std::string plain =
      "kubectl get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent)";
  // The limit is 120 columns, inclusive: 119 gives the plain listing and 120 the wide one. A width
  // of 0 also gets the wide one.
  const struct {
    size_t columns;
    std::string listing;
  } cases[] = {{0, plain + " -o wide"}, {80, plain}, {119, plain}, {120, plain + " -o wide"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    testsupport::InstallerHarness h;
    h.out.columns = c.columns;
    h.installer.showStatus();
    EXPECT_THAT(h.runner.calls, ::testing::Contains("> " + c.listing));
  }
}

}  // namespace
}  // namespace installer
