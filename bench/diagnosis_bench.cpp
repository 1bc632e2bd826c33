// Diagnosing a failing agent: decoding a 1 MiB pod list and matching three 50-line logs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/kubernetes/diagnosis.hpp"

namespace {

// One pod as kubectl prints it, with the bulk real pods carry (managed fields, environment,
// mounts); failing pods get a waiting reason and a last termination.
std::string Pod(int index, const std::string& state, int restarts) {
  std::string name = "zdr-k8s-agent-" + std::to_string(10000 + index);
  std::string managed;
  for (int i = 0; i < 12; ++i)
    managed +=
        R"({"apiVersion": "v1", "fieldsType": "FieldsV1", "fieldsV1": {"f:metadata": {"f:labels": {".": {}, "f:app": {}}}, "f:spec": {"f:containers": {"k:{\"name\":\"zdr-k8s-agent\"}": {".": {}, "f:image": {}}}}}, "manager": "kube-controller-manager", "operation": "Update", "time": "2026-12-20T10:00:00Z"},)";
  managed.pop_back();
  std::string env;
  for (int i = 0; i < 10; ++i)
    env += R"({"name": "ENV_)" + std::to_string(i) +
           R"(", "valueFrom": {"fieldRef": {"apiVersion": "v1", "fieldPath": "spec.nodeName"}}},)";
  env.pop_back();
  return R"({"apiVersion": "v1", "kind": "Pod", "metadata": {"labels": {"app": "zdr-k8s-agent", "controller-revision-hash": "6d9f8"}, "managedFields": [)" +
         managed + R"(], "name": ")" + name +
         R"(", "namespace": "zandrel-collector-agent", "uid": "5d1c0a4e-8f7b-4c1e-9a3d-2b6f0e9c7d11"}, "spec": {"containers": [{"args": ["--config=/conf/config.yaml"], "env": [)" +
         env +
         R"(], "image": "otel/opentelemetry-collector-contrib:0.113.0", "name": "zdr-k8s-agent", "volumeMounts": [{"mountPath": "/conf", "name": "config"}, {"mountPath": "/var/log/pods", "name": "varlogpods", "readOnly": true}]}], "nodeName": "worker-)" +
         std::to_string(index) +
         R"(", "tolerations": [{"effect": "NoSchedule", "operator": "Exists"}, {"effect": "NoExecute", "operator": "Exists"}]}, "status": {"conditions": [{"status": "True", "type": "PodScheduled"}, {"status": ")" +
         (state.empty() ? "True" : "False") +
         R"(", "type": "Ready"}], "containerStatuses": [{"image": "otel/opentelemetry-collector-contrib:0.113.0", "lastState": )" +
         (restarts ? R"({"terminated": {"exitCode": 1, "reason": "Error"}})" : "{}") +
         R"(, "name": "zdr-k8s-agent", "ready": )" + (state.empty() ? "true" : "false") +
         R"(, "restartCount": )" + std::to_string(restarts) + R"(, "state": )" +
         (state.empty() ? R"({"running": {"startedAt": "2026-12-20T10:00:00Z"}})" : state) +
         R"(}], "phase": "Running"}})";
}

std::string PodList() {
  std::string list = R"({"apiVersion": "v1", "items": [)";
  const std::string failing[] = {
      R"({"waiting": {"message": "back-off 5m0s", "reason": "CrashLoopBackOff"}})",
      R"({"terminated": {"exitCode": 137, "reason": "OOMKilled"}})",
      R"({"terminated": {"exitCode": 2, "reason": "Error"}})"};
  for (int i = 0; list.size() < (1 << 20); ++i) {
    if (i) list += ",";
    list += i < 3 ? Pod(i, failing[i], 4) : Pod(i, "", 0);
  }
  return list + R"(], "kind": "List", "metadata": {"resourceVersion": ""}})";
}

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
    if (args[1] == "pods") return pods;
    return std::string(R"({"apiVersion": "v1", "items": [], "kind": "List"})");
  }
  installer::Result<std::string> RunCommandCombined(const std::string& name,
                                                    const std::vector<std::string>& args) override {
    return RunCommand(name, args);
  }
  installer::Result<void> RunCommandWithOutput(const std::string&, const std::vector<std::string>&,
                                               installer::TimeLimit) override {
    return {};
  }
  std::string pods = PodList();
  std::string log = Log();
};

void BM_DiagnoseFailingAgent(benchmark::State& state) {
  CannedRunner runner;
  for (auto _ : state) {
    installer::Diagnosis diagnosis = installer::Diagnose(runner, "400");
    if (diagnosis.findings.size() != 6) state.SkipWithError("unexpected findings");
    benchmark::DoNotOptimize(diagnosis);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(runner.pods.size()));
}
BENCHMARK(BM_DiagnoseFailingAgent)->Unit(benchmark::kMillisecond);

}  // namespace
