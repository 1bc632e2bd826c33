/*
 * Works out what --status says about the gateway token: one line on its expiry, plus findings with
 * a remedy. The token's expiry comes from the install record or, when the agent uses an operator's
 * Secret, from the token in that Secret, which is also compared with the checksum the agents were
 * started with. ReadTokenStatus gathers this, FormatTokenStatus turns it into text, and
 * DefiniteFailure tells the caller whether a finding alone makes the agent count as not running.
 */
#include "installer/kubernetes/token_status.hpp"

#include <cstdio>

#include "installer/common/printed_command.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/token_secret.hpp"
#include "installer/manifest/sha256.hpp"
#include "installer/token/token_expiry.hpp"
#include "text/rfc3339.hpp"
#include "text/shell_word.hpp"

namespace installer {
namespace {

// "2025-02-01T10:00:00Z", as the tool records it; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0;
  // The widths in the format are upper limits, so the length of 20 is checked as well. All seven
  // conversions must succeed, the last being the zone letter. A second of 60 is let through for
  // leap seconds and carries over: 10:00:60 becomes 10:01:00.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                  &second, &zone) != 7 ||
      zone != 'Z' || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // Catches days that the month does not have, such as 30 February.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

std::string RestartCommand(const std::string& kubectl) {
  return kubectl + " -n " + kAgentNamespace + " rollout restart daemonset/" + kNodeAgentName +
         " deployment/" + kClusterAgentName;
}

}  // namespace

// A token that merely expires soon leaves this false, as its finding is not definite.
bool TokenStatus::DefiniteFailure() const {
  for (const Finding& finding : findings)
    if (finding.definite) return true;
  return false;
}

TokenStatus ReadTokenStatus(CommandRunner& runner, const InstalledAgent& installed,
                            std::chrono::system_clock::time_point now,
                            const std::function<void(const std::string&)>& keepSecret) {
  const std::string kubectl = PrintedCommand("kubectl", runner.Printed());
  const std::string tokenSecret =
      installed.settings ? installed.settings->settings.tokenSecret : std::string();
  TokenStatus status{.source = tokenSecret.empty() ? "record" : "secret"};
  std::string where;
  std::string renew;
  std::optional<std::chrono::system_clock::time_point> expiresAt;
  // Without a Secret the token itself is not at hand, so only the recorded expiry can be used. An
  // empty or malformed record ends as "expiry unknown".
  if (tokenSecret.empty()) {
    expiresAt = ParseRfc3339(installed.tokenExpiresAt);
    renew = "install a new token: zandrel-k8s-agent" + TargetOptions(runner.Printed()) +
            " --gateway " + text::ShellWord(installed.gateway) + " --ou " +
            text::ShellWord(installed.unit) + ", with ZANDREL_GATEWAY_TOKEN set or --token-secret";
  } else {
    const TokenSecretRef ref = SplitTokenSecret(tokenSecret);
    const std::string name = text::ShellWord(ref.name);
    where = "; in Secret " + name + ", key " + text::ShellWord(ref.key);
    renew = "put a new token in Secret " + name +
            ", then restart the agents: " + RestartCommand(kubectl);
    auto seen = ReadTokenSecret(runner, ref);
    if (!seen) {
      const std::string reason =
          IsForbidden(seen.error().message) ? "forbidden" : Shown(seen.error().message);
      // A failed read says nothing about the token, so it gives a line but no finding and cannot
      // turn a running agent into a failed one.
      status.line = "Token: cannot check the token Secret " + name + " (" + reason + ")\n";
      return status;
    }
    if (!seen->found || !seen->value) {
      status.line = "Token: expiry unknown" + where + "\n";
      // Definite even while the pods still run, because they need the Secret at their next start.
      status.findings.push_back(
          {seen->found ? "Secret " + name + " has no key " + text::ShellWord(ref.key)
                       : "Secret " + name + " not found in the namespace " + kAgentNamespace,
           "the agents cannot start again without it; put the token back in it", true});
      return status;
    }
    // The token is handed over as soon as it is known, before any text is made from it. The
    // callback may be empty.
    if (keepSecret) keepSecret(*seen->value);
    expiresAt = ReadTokenTimes(*seen->value).expiresAt;
    // The pods read the Secret when they start: a restart after the last write has the new
    // value even though the template still carries the old checksum.
    const bool restartedSince = !installed.restartedAt.empty() && !seen->changedAt.empty() &&
                                installed.restartedAt >= seen->changedAt;
    // Without a recorded checksum there is nothing to compare, so no change is reported.
    if (!installed.secretChecksum.empty() && installed.secretChecksum != Sha256Hex(*seen->value) &&
        !restartedSince)
      status.findings.push_back({"the token Secret " + name +
                                     " changed after the agents started; they still send the old "
                                     "token",
                                 "restart them with " + RestartCommand(kubectl), true});
  }
  // Findings made so far are kept: a changed Secret is still reported when its token shows no
  // expiry.
  if (!expiresAt) {
    status.line = "Token: expiry unknown" + where + "\n";
    return status;
  }
  status.expiresAt = text::Rfc3339Utc(*expiresAt);
  const std::string moment = MomentAndDistance(*expiresAt, now);
  switch (JudgeTokenTimes({.expiresAt = expiresAt}, now)) {
    case TokenState::kExpired:
      status.line = "Token: expired " + moment + where + "\n";
      // Put in front, so that an expired token is named before a changed Secret.
      status.findings.insert(status.findings.begin(),
                             {"the gateway token expired at " + moment, renew, true});
      break;
    case TokenState::kExpiresSoon:
      status.line = "Token: expires " + moment + where + "\n";
      // Not definite: the token still works, so this warns without changing the reported state.
      status.findings.insert(status.findings.begin(),
                             {"the gateway token expires at " + moment, renew, false});
      break;
    default:
      status.line = "Token: expires " + moment + where + "\n";
  }
  return status;
}

std::string FormatTokenStatus(const TokenStatus& status) {
  std::string text = status.line;
  // A finding without a hint ends after its text, with no colon left hanging.
  for (const Finding& finding : status.findings)
    text += "  - " + finding.what + (finding.hint.empty() ? "" : ": " + finding.hint) + "\n";
  return text;
}

}  // namespace installer
