#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/common/agent_settings.hpp"
#include "installer/common/checks.hpp"
#include "installer/common/cluster_target.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"
#include "os/output.hpp"

namespace installer {

// Exchanges an API key for the gateway token: (gateway, client id, client secret) -> token.
using TokenFetcher =
    std::function<Result<std::string>(const std::string&, const std::string&, const std::string&)>;

// The settings of one run.
struct Config {
  std::string GatewayIP;
  std::string OrganizationalUnit;
  std::string ClusterName;
  std::string GatewayToken;
  std::string APIKeyID;
  std::string APIKeySecret;
  // The kubeconfig file and context the operator chose ("" when not given): the cluster name
  // when none is given is the context's, and the report's commands name both.
  std::string Kubeconfig = "";
  std::string Context = "";
  // How long each wait for readiness may take.
  std::chrono::nanoseconds WaitLimit = std::chrono::minutes(2);
  // Which checks run: the pre-flight asks the cluster before the apply whether it takes the
  // manifest, the data check waits for the ready workloads' first data to reach the gateway.
  Check Preflight = Check::kRun;
  Check DataCheck = Check::kRun;
  // How the data check goes, by mode.
  DataCheckLimits DataLimits = kDeployDataCheck;
  // The context and server the kubeconfig names, once read; the cluster name comes from it.
  std::optional<ClusterTarget> Target = std::nullopt;
  // How the agent fits the cluster: the options given, then, once settled, with what the
  // installed agent recorded for those not given. Settings.proxy may hold a password: a secret
  // like the token, never printed.
  AgentSettings Settings = {};
  // The names of the settings given on the command line, an empty value ("--proxy=") included.
  std::vector<std::string> GivenSettings = {};
  // The run's moment, read once: the token's expiry is judged at it.
  std::chrono::system_clock::time_point Now = {};
  // When this run applies, UTC in RFC 3339, recorded on both workloads.
  std::string InstalledAt = "";

  // Fills GatewayToken through the exchange when an API key is given and no token is.
  Result<void> ResolveGatewayToken(Output& out, const TokenFetcher& fetch);
  // Resolves the token as above and fails when there is still none: the collectors refuse an
  // empty bearer token, so a run without one could only time out.
  Result<void> SettleGatewayToken(Output& out, const TokenFetcher& fetch);
  // Fails when there is no token (the reason SettleGatewayToken gives).
  Result<void> RequireGatewayToken() const;
};

// The run's secrets, as the redaction of outside text takes them.
std::vector<std::string> Secrets(const Config& config);

// A limit in whole seconds as the wait's lines give it, a part of a second counted as one.
std::int64_t WholeSeconds(std::chrono::nanoseconds limit);

}  // namespace installer
