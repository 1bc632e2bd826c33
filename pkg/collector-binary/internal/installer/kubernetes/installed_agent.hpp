#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/agent_settings.hpp"
#include "installer/common/command.hpp"
#include "installer/common/config.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/namespace_seen.hpp"
#include "os/error.hpp"
#include "os/output.hpp"

namespace installer {

// The annotations that record what installed the agent, when, and with which settings.
inline constexpr std::string_view kInstalledByAnnotation = "agent.zandrel.io/installed-by";
inline constexpr std::string_view kInstalledAtAnnotation = "agent.zandrel.io/installed-at";
inline constexpr std::string_view kSettingsAnnotation = "agent.zandrel.io/settings";
// When the token the agents were applied with expires: RFC 3339, or "unknown".
inline constexpr std::string_view kTokenExpiresAtAnnotation = "agent.zandrel.io/token-expires-at";

// What the installed agent's DaemonSet says of itself.
struct InstalledAgent {
  bool found = false;
  // "" when not recorded (an agent installed by an earlier version).
  std::string installedBy, installedAt;
  // Nothing when no record is there or it cannot be read.
  std::optional<RecordedSettings> settings;
  // From the per-node container's environment: the gateway without "https://", the unit and
  // the cluster name.
  std::string gateway, unit, clusterName;
  // The token's expiry as recorded at the apply ("" when not recorded), and from the pod
  // template: the checksum of the token Secret's data the pods were started with, and when
  // `kubectl rollout restart` last restarted them ("" when never).
  std::string tokenExpiresAt = "", secretChecksum = "", restartedAt = "";
};

// The one kubectl run that reads it: the DaemonSet's annotations and its container's
// environment, and the pod template's annotations, one JSON text a line; nothing when the agent
// is not installed.
std::vector<std::string> InstalledAgentArgs();
Result<InstalledAgent> ReadInstalledAgent(CommandRunner& runner);
// Reads what kubectl printed for InstalledAgentArgs.
InstalledAgent ParseInstalledAgent(std::string_view printed);

// The settings a run applies: those given, and for each one not given what the installed agent
// recorded; kept names each "NAME=VALUE". Fails when the recorded proxy had a password and
// --proxy is not given again: the record does not hold it.
struct SettledSettings {
  AgentSettings settings;
  std::vector<std::string> kept;
};
Result<SettledSettings> MergeSettings(const AgentSettings& given,
                                      const std::vector<std::string>& givenNames,
                                      const std::optional<RecordedSettings>& recorded);

// Whether version a ("1.2.10") is newer than b, compared number by number.
bool IsNewerVersion(std::string_view a, std::string_view b);

// Settles config.Settings for an install or a dry run from the options and the installed
// agent's record, printing what it kept and a warning when a newer version installed the agent.
// A dry run that cannot read the record warns and goes on with the options given; an install
// fails, since it would undo what the operator set before. Where namespaceSeen says the agent's
// namespace does not exist, no agent is installed, and no record is read.
Result<void> SettleAgentSettings(Config& config, CommandRunner& runner, Output& out, bool dryRun,
                                 const NamespaceSeen& namespaceSeen);

// What --status says of the installed agent, before its readiness: "Installed: by ... at ...;
// gateway ...; unit ...; cluster name ..." and, when recorded, "Settings: ...".
std::string InstalledLines(const Result<InstalledAgent>& installed);

// The record as it may be shown: anyone who can write to the cluster could have put a secret
// of this run into it, so its texts are redacted, all but the tool's own name in front of the
// version that installed it. For showing only: the settings kept go on as they were read.
InstalledAgent ShownRecord(InstalledAgent agent, const CommandRunner& runner);
Result<InstalledAgent> ShownRecord(const Result<InstalledAgent>& installed,
                                   const CommandRunner& runner);

// "NAME=VALUE, ..." of the settings that are set, in byte order of the names; "" when none.
std::string SettingsList(const AgentSettings& settings);

}  // namespace installer
