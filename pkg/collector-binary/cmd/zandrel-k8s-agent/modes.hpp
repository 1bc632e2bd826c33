#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "installer/common/config.hpp"
#include "installer/common/redactor.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/token/token_expiry.hpp"
#include "zandrel-k8s-agent/exit_status.hpp"
#include "zandrel-k8s-agent/status_json.hpp"

namespace app {

// The first words of the line that ends a failed run, by mode. A dry uninstall stands for the
// real one.
inline constexpr const char* kDeploymentFailed = "[ERROR] Deployment failed: ";
inline constexpr const char* kUninstallFailed = "[ERROR] Uninstall failed: ";
inline constexpr const char* kStatusFailed = "[ERROR] Status failed: ";

inline constexpr const char* kNoDataLine =
    "[ERROR] Agent running but its data does not reach the gateway: see above\n";

// The outcome of a run, unless one of the tool's own writes failed on the way: the operator
// did not see all the run said, so that failure is the run's error.
template <typename T>
installer::Result<T> UnlessAWriteFailed(const installer::Output& out,
                                        installer::Result<T> outcome) {
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  return outcome;
}

// The status of a run that has printed its last line; when a write failed, that of a failed
// write, with the error line. When standard error is what failed, the line is not even tried.
int Finish(installer::Output& out, std::string_view prefix, Mode mode, Outcome outcome);

// The token the collectors will carry when it is given or exchanged (the API-key exchange
// included): settled before any installer exists and before any file is written. A write that
// failed stops the run here: nothing is exchanged that the operator would not hear of.
installer::Result<void> SettleToken(installer::Config& config, installer::Output& out,
                                    const installer::TokenFetcher& fetchToken);

// Stops a run whose token has expired or is not valid yet, at once and in the words of where
// it came from (from is ignored for a token read from the operator's Secret, named by the
// settings); prints the warning of one that expires soon. Returns the exit status to end with,
// or nothing when the run goes on: a token given by option or variable is a usage error, one
// the exchange returned or the Secret holds a failure.
std::optional<int> StopAtAnUnusableToken(const installer::Config& config, installer::Output& out,
                                         installer::TokenFrom from, Mode mode);

// The token the agents will read once the settings are settled: with a token Secret among them,
// its value, read into config.GatewayToken for the checksum and the expiry (a dry run that
// cannot read it warns and goes on without); otherwise the token settled before, which must be
// there.
installer::Result<void> SettleTokenSource(installer::Config& config,
                                          installer::CommandRunner& runner, installer::Output& out,
                                          bool dryRun,
                                          const installer::NamespaceSeen& namespaceSeen);

// The settings the run applies, kept from the installed agent where not given, before anything
// is exchanged or changed; namespaceSeen is what the run's first read found of the agent's
// namespace. A write that failed stops the run here.
installer::Result<void> SettleSettings(installer::Config& config, installer::CommandRunner& runner,
                                       installer::Output& out, bool dryRun,
                                       const installer::NamespaceSeen& namespaceSeen);

// The runs other than a deployment, each ending in its exit status. They need no gateway or
// unit, except the dry run, which renders the manifest onto standard output (which
// then carries nothing else) and calls redactAll to make the redactor again once the token is
// exchanged or read.
int RunUninstall(installer::Platform& platform, bool dryRun,
                 const installer::NamespaceSeen& namespaceSeen = {});
int RunStatus(const installer::Config& config, installer::Platform& platform);
int RunStatusObject(const installer::Config& config, installer::Platform& platform,
                    StatusFormat format);
int RunDryRun(installer::Config& config, installer::Platform& platform,
              const installer::TokenFetcher& fetchToken, const std::function<void()>& redactAll);

}  // namespace app
