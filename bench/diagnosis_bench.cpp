// Diagnosing a failing agent on a 5,000-node cluster from its compact answers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/kubernetes/diagnosis.hpp"

namespace {

// One agent pod as the compact pod read prints it; a failing one waits in a crash loop after
// ending with an error (kubectl leaves out its waiting message, which the diagnosis does not
// show), the others run ready.
std::string PodLine(int index, bool failing) {
  std::string n = std::to_string(10000 + index);
  std::string line = "zdr-k8s-agent-" + n + "\tip-10-0-" + n + ".ec2.internal\tzdr-k8s-agent\t\t";
  const std::string created = "\t2026-12-20T10:00:00Z\n";
  if (!failing)
    return line + "\"True\"\t\"Running\"\tzdr-k8s-agent\ttrue\t\t\t\trunning\t\t\t\t" + created;
  return line +
         "\"False\"\t\"Running\"\tzdr-k8s-agent\t\t7\t\"CrashLoopBackOff\"\t\t\t\t\t\"Error\"\t1" +
         created;
}

// The answers of a cluster of 5,000 nodes whose per-node agent crash-loops everywhere: a pod
// per node, 2,000 warning events, and the nodes (a control plane of three tainted ones).
struct BigCluster {
  std::string pods, events, nodes;
  BigCluster() {
    for (int i = 0; i < 5000; ++i) pods += PodLine(i, true);
    for (int i = 0; i < 2000; ++i) {
      const std::string pod = "zdr-k8s-agent-" + std::to_string(10000 + i);
      events += "\"BackOff\"\t\"Pod\"\t\"" + pod +
                "\"\t\"Back-off restarting failed container zdr-k8s-agent in pod " + pod +
                "_zandrel-collector-agent(5d1c0a4e)\"\t\t2026-12-20T10:00:00Z\t\n";
    }
    for (int i = 0; i < 5000; ++i)
      nodes += "ip-10-0-" + std::to_string(10000 + i) + ".ec2.internal\t" +
               (i < 3 ? R"([{"effect":"NoSchedule","key":"node-role.kubernetes.io/control-plane"}])"
                      : "") +
               "\n";
  }
};

std::string Log() {
  std::string log;
  for (int i = 0; i < 49; ++i)
    log += "2026-12-20T10:00:" + std::to_string(10 + i) +
           ".401Z\tinfo\tservice@v0.113.0/service.go:166\tEverything is ready. Begin running and "
           "processing data.\t{\"kind\": \"receiver\", \"name\": \"kubeletstats\", \"data_type\": "
           "\"metrics\"}\n";
  return log +
         "2026-12-20T10:01:00.000Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. "
         "Dropping data.\t{\"kind\": \"exporter\", \"error\": \"request to "
         "https://10.1.2.3:4318/v1/metrics responded with HTTP Status Code 401\"}\n";
}

// Answers the diagnosis' runs at once from memory.
class CannedRunner : public installer::CommandRunner {
 public:
  installer::Result<std::string> RunCommand(const std::string&,
                                            const std::vector<std::string>& args) override {
    if (args[0] == "logs") return log;
    if (args[1] == "pods") return cluster.pods;
    if (args[1] == "events") return cluster.events;
    if (args[1] == "nodes") return cluster.nodes;
    return std::string("[]");
  }
  installer::CombinedRun RunCommandCombined(const std::string& name,
                                            const std::vector<std::string>& args) override {
    return {*RunCommand(name, args), {}};
  }
  installer::Result<void> RunCommandWithOutput(const std::string&, const std::vector<std::string>&,
                                               installer::TimeLimit) override {
    return {};
  }
  BigCluster cluster;
  std::string log = Log();
};

// Reading and judging the answers of a 5,000-node cluster (the kubectl runs themselves aside).
void BM_DiagnoseFiveThousandNodes(benchmark::State& state) {
  CannedRunner runner;
  for (auto _ : state) {
    installer::Diagnosis diagnosis = installer::Diagnose(runner, "5000");
    if (!diagnosis.definiteFailure) state.SkipWithError("no failure found");
    benchmark::DoNotOptimize(diagnosis);
  }
  state.counters["answer_bytes"] = static_cast<double>(
      runner.cluster.pods.size() + runner.cluster.events.size() + runner.cluster.nodes.size());
}
BENCHMARK(BM_DiagnoseFiveThousandNodes)->Unit(benchmark::kMillisecond);

}  // namespace
