#include <gmock/gmock.h>

#include <optional>
#include <string>

#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/diagnosis_rules.hpp"
#include "testsupport/compact_lists.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

using testsupport::FakeRunner;
using Reply = FakeRunner::Reply;

std::string Fixture(const char* name) {
  return testsupport::ReadFile(std::string(ZKA_TESTDATA) + "/" + name);
}

// The memory finding names the option of the container that ran out and twice the limit it was
// applied with.
TEST(FitFindings, OutOfMemoryNamesTheOptionAndTwiceTheLimitApplied) {
  const struct {
    AgentSettings settings;
    const char* advice;
  } cases[] = {
      {{}, "--cluster-agent-memory 1Gi"},
      {{.clusterAgentMemory = "300Mi"}, "--cluster-agent-memory 600Mi"},
      {{.agentMemory = "4Gi", .clusterAgentMemory = "1G"}, "--cluster-agent-memory 2G"},
      // Never beyond what the option takes.
      {{.clusterAgentMemory = "40Gi"}, "--cluster-agent-memory 64Gi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advice);
    FakeRunner runner;
    testsupport::ScriptLists(runner, Fixture("pods_oomkilled.json"), Fixture("list_empty.json"),
                             Fixture("list_empty.json"));
    runner.Intercept(
        [](const std::string&, const std::vector<std::string>&) { return std::optional<Reply>(); });
    Diagnosis diagnosis = Diagnose(runner, "2", c.settings);
    ASSERT_EQ(diagnosis.findings.size(), 1u);
    EXPECT_THAT(diagnosis.findings[0].hint,
                ::testing::EndsWith("re-run the install with a higher limit, e.g. " +
                                    std::string(c.advice)));
  }
}

// Clusters may allow the system priority classes only in kube-system: the quota's refusal names
// the option, other quotas keep their own hint, and a class that is not there is named with it.
TEST(FitFindings, AQuotaOnThePriorityClassNamesTheOption) {
  Diagnosis diagnosis;
  DiagnoseEvents({{"FailedCreate", "DaemonSet", "zdr-k8s-agent",
                   "Error creating: pods \"zdr-k8s-agent-x\" is forbidden: insufficient quota to "
                   "match these scopes: [{PriorityClass In [system-node-critical]}]"},
                  {"FailedCreate", "ReplicaSet", "zdr-k8s-cluster-agent-6b9d",
                   "Error creating: pods \"zdr-k8s-cluster-agent-6b9d-x\" is forbidden: exceeded "
                   "quota: pods, requested: pods=1, used: pods=10, limited: pods=10"},
                  // The admission plugin's words for a class that is not there.
                  {"FailedCreate", "DaemonSet", "zdr-k8s-agent",
                   "Error creating: pods \"zdr-k8s-agent-y\" is forbidden: no PriorityClass with "
                   "name missing-pc was found"}},
                 nullptr, diagnosis);
  ASSERT_EQ(diagnosis.findings.size(), 3u);
  EXPECT_EQ(diagnosis.findings[0].hint,
            "a ResourceQuota limits the pods of the agent's priority class in this namespace: "
            "give --priority-class another class, or --priority-class= for none");
  EXPECT_EQ(diagnosis.findings[1].hint,
            "a ResourceQuota of the namespace leaves no room for the agent's pods");
  EXPECT_EQ(diagnosis.findings[2].hint,
            "the priority class missing-pc does not exist: give --priority-class an existing "
            "class, or --priority-class= for none");
}

}  // namespace
}  // namespace installer
