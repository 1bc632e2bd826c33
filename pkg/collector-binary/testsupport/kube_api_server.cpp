#include "testsupport/kube_api_server.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

std::string KubeSchemaDir() {
  const std::string dir = ZKA_KUBE_SCHEMA_DIR;
  return std::filesystem::exists(dir + "/kubernetes-models/package.json") ? dir : "";
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

std::unique_ptr<KubeApiServer> KubeApiServer::Start(const std::string& dir, const Options& options,
                                                    std::string& why) {
  const std::string portFile = dir + "/server.port", log = dir + "/server.log",
                    sizes = dir + "/server.sizes";
  std::vector<std::string> args = {"/usr/bin/env",
                                   "python3",
                                   ZKA_KUBE_API_SERVER,
                                   "--port-file",
                                   portFile,
                                   "--log",
                                   log,
                                   "--sizes",
                                   sizes,
                                   "--schema-dir",
                                   options.schemaDir.value_or(KubeSchemaDir()),
                                   "--clock",
                                   "2026-01-05T10:00:00Z",
                                   "--version",
                                   options.version,
                                   "--scenario",
                                   options.scenario};
  for (auto [name, value] : {std::pair{"--settle-reads", options.settleReads},
                             {"--nodes", options.nodes},
                             {"--images", options.images},
                             {"--events", options.events},
                             {"--ready-after", options.readyAfter}})
    args.insert(args.end(), {name, std::to_string(value)});
  if (options.staleEvent) args.push_back("--stale-event");
  if (options.backoff) args.push_back("--backoff");
  StartedProcess process = StartProcess(args, EnvironmentWith({}));
  // The port file appears (renamed into place, so whole) once the server accepts connections.
  for (int tries = 0; !std::filesystem::exists(portFile); ++tries) {
    if (!process.Running()) {
      why = "the test API server did not start: " + process.Wait().err;
      return nullptr;
    }
    if (tries == 1000) {
      why = "the test API server wrote no port in 10s";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string port = ReadFile(portFile);
  while (!port.empty() && port.back() == '\n') port.pop_back();
  const std::string kubeconfig = dir + "/kubeconfig";
  std::ofstream(kubeconfig) << "apiVersion: v1\nkind: Config\nclusters:\n"
                               "- name: test\n  cluster:\n    server: http://127.0.0.1:"
                            << port
                            << "\ncontexts:\n- name: test-context\n  context:\n    cluster: test\n"
                               "    user: test\ncurrent-context: test-context\nusers:\n"
                               "- name: test\n  user:\n    token: test-bearer\n";
  return std::unique_ptr<KubeApiServer>(
      new KubeApiServer(std::move(process), log, sizes, kubeconfig, "http://127.0.0.1:" + port));
}

std::vector<nlohmann::json> KubeApiServer::Requests() const {
  std::vector<nlohmann::json> requests;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) requests.push_back(nlohmann::json::parse(line));
  return requests;
}

std::vector<size_t> KubeApiServer::AnswerSizes() const {
  std::vector<size_t> sizes;
  std::ifstream in(sizes_);
  for (std::string line; std::getline(in, line);)
    sizes.push_back(std::stoul(line.substr(line.rfind(' ') + 1)));
  return sizes;
}

}  // namespace testsupport
