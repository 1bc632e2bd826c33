// How often --status lists the agent's pods, with the real kubectl, in each of its formats: the
// data check, the report and the diagnosis share one reading of them, so the object for machines
// costs the cluster no more than the report for people.
#include <gmock/gmock.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/real_kubectl_fixture.hpp"

namespace e2e {
namespace {

struct PodLists {
  const char* scenario;
  std::vector<std::string> format;  // the options after --status
  long lists;                       // the pod lists the run asks of the server
  friend void PrintTo(const PodLists& cases, std::ostream* os) {
    *os << cases.scenario << " " << ::testing::PrintToString(cases.format);
  }
};

class RealKubectlStatusReadsTest : public RealKubectlTest,
                                   public ::testing::WithParamInterface<PodLists> {};

TEST_P(RealKubectlStatusReadsTest, ThePodsAreListedOncePerVerdict) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.scenario = GetParam().scenario}));
  auto install = kInstall;
  install.insert(install.end(), {"--timeout", "6s"});
  (void)Tool(install);
  const size_t before = Requests().size();

  std::vector<std::string> args = {"--status"};
  args.insert(args.end(), GetParam().format.begin(), GetParam().format.end());
  EXPECT_EQ(Tool(args).exitCode, 3);
  const auto requests = Requests();
  const long lists =
      std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                    [](const nlohmann::json& r) {
                      return r["path"] == "/api/v1/namespaces/" + kNs + "/pods" &&
                             r["query"].get<std::string>().find("watch") == std::string::npos;
                    });
  EXPECT_EQ(lists, GetParam().lists);
}

// The one reading of the pods, and the report's wide table of them besides, which kubectl prints
// itself.
INSTANTIATE_TEST_SUITE_P(Scenarios, RealKubectlStatusReadsTest,
                         ::testing::Values(PodLists{"crashloop", {}, 2},
                                           PodLists{"crashloop", {"-o", "json"}, 1},
                                           PodLists{"crashloop", {"-o", "yaml"}, 1},
                                           PodLists{"lagging", {}, 2},
                                           PodLists{"lagging", {"-o", "json"}, 1}),
                         [](const auto& info) {
                           std::string name = info.param.scenario;
                           for (const std::string& word : info.param.format)
                             if (word != "-o") name += "_" + word;
                           return name;
                         });

}  // namespace
}  // namespace e2e
