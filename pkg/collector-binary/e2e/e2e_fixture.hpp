#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/scratch_dir.hpp"

namespace e2e {

// One call the fake kubectl saw.
struct KubectlCall {
  std::vector<std::string> args;
  std::string kubeconfig;  // "<unset>" when the variable was not set
};

// The three listings of the status report as the fake kubectl prints them, with kubectl's own
// columns: the DaemonSet, the Deployment, the agent pods.
inline const std::string kFakeListings[] = {
    "NAME            DESIRED   CURRENT   READY   UP-TO-DATE   AVAILABLE   NODE SELECTOR   AGE\n"
    "zdr-k8s-agent   2         2         2       2            2           <none>          5m\n",
    "NAME                    READY   UP-TO-DATE   AVAILABLE   AGE\n"
    "zdr-k8s-cluster-agent   1/1     1            1           5m\n",
    "NAME                                READY   STATUS    RESTARTS   AGE   IP           NODE     "
    "NOMINATED NODE   READINESS GATES\n"
    "zdr-k8s-agent-abcde                 1/1     Running   0          5m    10.244.0.5   node-1   "
    "<none>           <none>\n"
    "zdr-k8s-cluster-agent-5c7d9-x2k4p   1/1     Running   0          5m    10.244.0.6   node-1   "
    "<none>           <none>\n"};

// The line that names the cluster, for the fake kubectl's default kubeconfig.
inline const std::string kFakeCluster = "Cluster: test-cluster (https://127.0.0.1:6443)\n";

// The data check's table and verdict for the fake kubectl's two healthy agents.
inline const std::string kFakeDataFlow =
    "  POD                                NODE\n"
    "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n"
    "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
    "    120/0               40/0                 -                        0/1000\n"
    "  zdr-k8s-agent-abcde                node-1\n"
    "    120/0               40/0                 120/0                    0/1000\n"
    "Data reaches the gateway: 2 of 2 agents read are sending\n";
// The same agents judged by --status over a window of a second: the fake's agents send at each
// read.
inline const std::string kFakeWindow = "--window=1s";
inline const std::string kFakeWindowRead = "Reading the agents' counters twice, 1s apart.\n";
inline const std::string kFakeWindowFlow =
    "  POD                                NODE\n"
    "    POINTS SENT/FAILED  RECORDS SENT/FAILED  KUBELET SCRAPED/ERRORED  QUEUE\n"
    "  zdr-k8s-cluster-agent-5c7d9-x2k4p  node-1\n"
    "    240/0               80/0                 -                        0/1000\n"
    "    +120/+0             +40/+0               -                        in 1s\n"
    "  zdr-k8s-agent-abcde                node-1\n"
    "    240/0               80/0                 240/0                    0/1000\n"
    "    +120/+0             +40/+0               +120/+0                  in 1s\n"
    "Data reaches the gateway: 2 of 2 agents read are sending (in the last 1s)\n";

// The text with each line end and the indent after it as one space, as before wrapping: a
// long line of the tool's may be wrapped at any of its spaces.
std::string Unwrapped(const std::string& text);

// Runs the built binary with a fake kubectl first on PATH, in a scratch HOME and TMPDIR.

class E2ETest : public ::testing::Test {
 protected:
  E2ETest();

  // Runs the tool; vars are added to (or, with an empty value, removed from) its environment.
  testsupport::ProcessResult Run(const std::vector<std::string>& args,
                                 std::vector<std::pair<std::string, std::string>> vars = {});
  // The tool's command line and environment for a run: the fake kubectl first on PATH, the
  // scratch HOME and TMPDIR, no kubeconfig or secret of the developer's, then vars.
  std::vector<std::string> Argv(const std::vector<std::string>& args) const;
  std::vector<std::string> Environment(std::vector<std::pair<std::string, std::string>> vars) const;
  std::vector<KubectlCall> Calls() const;
  std::string Applied() const;

  testsupport::ScratchDir scratch;
  std::string home, tmp, bin, kubectlDir;
};

}  // namespace e2e
