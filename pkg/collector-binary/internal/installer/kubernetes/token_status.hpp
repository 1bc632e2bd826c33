#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/diagnosis.hpp"
#include "installer/kubernetes/installed_agent.hpp"
#include "os/error.hpp"

namespace installer {

// What --status says of the installed agent's gateway token: when it expires, where that was
// read, and what needs doing.
struct TokenStatus {
  // RFC 3339; nothing when the token has no expiry the tool can read.
  std::optional<std::string> expiresAt = std::nullopt;
  // "record": the expiry recorded at the apply; "secret": read just now from the operator's
  // Secret.
  std::string source = "";
  // The "Token: ..." line.
  std::string line = "";
  // An expired token or a rotation the pods missed is definite; a token about to expire is not.
  std::vector<Finding> findings = {};
  bool DefiniteFailure() const;
};

// Judges the token of an installed agent at now. With a token Secret in its settings, reads
// that Secret once (its value into memory only, handed to keepSecret so that nothing printed
// shows it), takes the expiry from it, and compares the checksum of its value with the one the
// pods started with. A Secret that cannot be read is said in the line, not a failure.
TokenStatus ReadTokenStatus(CommandRunner& runner, const InstalledAgent& installed,
                            std::chrono::system_clock::time_point now,
                            const std::function<void(const std::string&)>& keepSecret);

// The line and the findings, as the status report prints them.
std::string FormatTokenStatus(const TokenStatus& status);

}  // namespace installer
