#pragma once

// The fixture of the tool's runs against the real kubectl, which talks to the test API server
// on 127.0.0.1: the tool runs in the test's process through app::Run with the real command
// runner and a sleeper that only counts, so the polls and the data check cost no waiting; a
// watch waits for real.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "e2e/eighty_columns.hpp"
#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/output.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/kube_api_server.hpp"
#include "testsupport/kubectl_clients.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"
#include "zandrel-k8s-agent/app.hpp"

namespace e2e {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
  int sleeps = 0;
  std::chrono::milliseconds slept{0};  // what the tool's own waits took, on its clock
};

// Points a standard stream at a file while it lives, so that what kubectl writes straight to
// the inherited stream is read back in order with the tool's own lines.
class Redirect {
 public:
  Redirect(int fd, const std::string& file) : fd_(fd), file_(file) {
    std::fflush(nullptr);
    saved_ = ::dup(fd);
    int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(to, fd);
    ::close(to);
  }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  std::string Text() const { return testsupport::ReadFile(file_); }

 private:
  int fd_, saved_;
  std::string file_;
};

inline const std::string kNs = "zandrel-collector-agent";

// The moment every apply of these tests records: 2026-01-05T10:00:00Z.
inline const auto kInstallTime =
    std::chrono::sys_days{std::chrono::year{2026} / 1 / 5} + std::chrono::hours{10};

class RealKubectlTest : public ::testing::Test {
 protected:
  void SetUp() override { UseClient("1.32"); }

  // Runs kubectl of that client version from here on, or skips (fails under CI=true) saying why
  // it cannot.
  void UseClient(const std::string& version) {
    const std::string missing = testsupport::RealKubectlMissing(version);
    if (missing.empty()) {
      path_ = testsupport::PathWithKubectl(version);
      return;
    }
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  void StartServer(testsupport::KubeApiServer::Options options = {}) {
    std::string why;
    server_ = testsupport::KubeApiServer::Start(scratch_.path(), options, why);
    ASSERT_TRUE(server_) << why;
  }

  // One run of the tool, with its own HOME (kubectl keeps its discovery cache there) and the
  // server's kubeconfig.
  ToolRun Tool(std::vector<std::string> args) {
    testsupport::MapEnvironment env({{"PATH", path_},
                                     {"HOME", scratch_.path() + "/home"},
                                     {"TMPDIR", scratch_.path()},
                                     {"KUBECONFIG", server_->kubeconfig()}});
    args.insert(args.begin(), "zandrel-k8s-agent");
    installer::FdOutput out;
    app::SecretFreeEnvironment childEnv(env);
    testsupport::CountingSleeper sleeper;
    // kubectl's watch waits for real, so the clock the wait reads must run on.
    sleeper.realTime = true;
    auto noExchange = [](const std::string&, const std::string&,
                         const std::string&) -> installer::Result<std::string> {
      return installer::Fail("no API-key exchange in these tests");
    };
    app::Seams seams{env, out, sleeper, noExchange,
                     [&](installer::KubectlTarget target, installer::Output& runOut) {
                       return std::make_unique<installer::SystemCommandRunner>(childEnv, runOut,
                                                                               std::move(target));
                     }};
    seams.now = [this] { return now_; };
    ToolRun run;
    {
      Redirect stdoutFile(STDOUT_FILENO, scratch_.path() + "/out.txt");
      Redirect stderrFile(STDERR_FILENO, scratch_.path() + "/err.txt");
      run.exitCode = app::Run(args, seams);
      run.out = stdoutFile.Text();
      run.err = stderrFile.Text();
    }
    run.sleeps = sleeper.count;
    // Every screen the tool prints fits an 80-column terminal.
    EXPECT_EQ(LinesWiderThanEighty(args, run.out, run.err, run.exitCode),
              std::vector<std::string>{})
        << testing::PrintToString(args);
    run.slept = sleeper.total;
    return run;
  }

  // kubectl run directly, as an operator would.
  testsupport::ProcessResult Kubectl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "kubectl"});
    return testsupport::RunProcess(
        args, testsupport::EnvironmentWith({{"PATH", path_},
                                            {"HOME", scratch_.path() + "/home"},
                                            {"KUBECONFIG", server_->kubeconfig()}}));
  }

  std::vector<nlohmann::json> Requests() const { return server_->Requests(); }

  // What the server stored of the agents' access to their nodes: each pod template's host
  // namespaces and volumes, and each container's security context and mounts.
  nlohmann::json StoredHostAccess() {
    nlohmann::json both = nlohmann::json::array();
    for (const char* workload : {"daemonset/zdr-k8s-agent", "deployment/zdr-k8s-cluster-agent"}) {
      nlohmann::json spec = nlohmann::json::parse(
          Kubectl({"get", workload, "-n", kNs, "-o", "json"}).out)["spec"]["template"]["spec"];
      nlohmann::json access = {{"hostPID", spec.value("hostPID", false)},
                               {"volumes", spec["volumes"]}};
      for (const nlohmann::json& container : spec["containers"])
        access["containers"].push_back(
            {{"securityContext", container["securityContext"]},
             {"volumeMounts", container.value("volumeMounts", nlohmann::json())}});
      both.push_back(access);
    }
    return both;
  }

  testsupport::ScratchDir scratch_;
  std::unique_ptr<testsupport::KubeApiServer> server_;
  std::string path_;  // the PATH of kubectl's runs, whose kubectl is the client in use
  // The clock of the tool's runs.
  std::chrono::system_clock::time_point now_ = kInstallTime;
};

// The kubectl clients of the table, and a test's name for one ("v1_27").
inline const std::vector<const char*> kClients = {"1.27", "1.28", "1.29", "1.30",
                                                  "1.31", "1.32", "1.33"};
inline std::string ClientTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = std::string("v") + info.param;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

inline const std::vector<std::string> kInstall = {
    "--gateway", "127.0.0.1:4318", "--ou", "u1", "--cluster-name", "c1", "--token", "token-one"};

}  // namespace e2e
