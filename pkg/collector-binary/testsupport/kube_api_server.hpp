#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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
    int nodes = 1;
    int images = 0;           // images listed in each node's status
    int events = 0;           // BackOff warning events of the crashloop scenario
    bool staleEvent = false;  // a FailedCreate event of an earlier run, before this one's apply
    int readyAfter = 0;       // seconds from a pod's creation to its readiness
    bool backoff = false;     // crashloop: restarts as the kubelet's back-off lets it
    std::optional<std::string> schemaDir = {};  // else the installed one (KubeSchemaDir)
  };

  // Starts the server with its log and a kubeconfig pointing at it in dir. Null, with the
  // reason in why, when it did not come up.
  static std::unique_ptr<KubeApiServer> Start(const std::string& dir, const Options& options,
                                              std::string& why);

  // A kubeconfig whose current context reaches the server.
  const std::string& kubeconfig() const { return kubeconfig_; }
  // The server's address as the kubeconfig names it ("http://127.0.0.1:PORT").
  const std::string& url() const { return url_; }
  // Every request the server has had, in order: method, path, query, contentType, accept, body.
  std::vector<nlohmann::json> Requests() const;
  // The bytes of every answer's body, in order.
  std::vector<size_t> AnswerSizes() const;

 private:
  KubeApiServer(StartedProcess process, std::string log, std::string sizes, std::string kubeconfig,
                std::string url)
      : process_(std::move(process)),
        log_(std::move(log)),
        sizes_(std::move(sizes)),
        kubeconfig_(std::move(kubeconfig)),
        url_(std::move(url)) {}
  StartedProcess process_;
  std::string log_, sizes_, kubeconfig_, url_;
};

// Where the schema package is installed (scripts/install-deps.sh), empty when it is not; the
// server checks objects against it.
std::string KubeSchemaDir();
// Whether a program of that name is on PATH.
bool OnPath(const std::string& program);

}  // namespace testsupport
