#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testsupport/scratch_dir.hpp"

namespace testsupport {

// The test Kubernetes API server (kube_api_server.py) on a free port of 127.0.0.1, for runs of
// the real kubectl. Stopped when this goes away.
class KubeApiServer {
 public:
  struct Options {
    std::string version = "1.32";  // what /version answers, so the kubectl dispatcher picks it
    std::string scenario = "healthy";
    int settleReads = 1;  // the read of a changed workload that sees its status caught up
  };

  // Starts the server with its log and a kubeconfig pointing at it in dir. Null, with the
  // reason in why, when it did not come up.
  static std::unique_ptr<KubeApiServer> Start(const std::string& dir, const Options& options,
                                              std::string& why);

  // A kubeconfig whose current context reaches the server.
  const std::string& kubeconfig() const { return kubeconfig_; }
  // Every request the server has had, in order: method, path, query, contentType, accept, body.
  std::vector<nlohmann::json> Requests() const;

 private:
  KubeApiServer(StartedProcess process, std::string log, std::string kubeconfig)
      : process_(std::move(process)), log_(std::move(log)), kubeconfig_(std::move(kubeconfig)) {}
  StartedProcess process_;
  std::string log_, kubeconfig_;
};

// Where the schema package is installed (scripts/install-deps.sh), empty when it is not; the
// server checks objects against it.
std::string KubeSchemaDir();
// Whether a program of that name is on PATH.
bool OnPath(const std::string& program);

}  // namespace testsupport
