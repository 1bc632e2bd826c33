#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/agent_settings.hpp"
#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/namespace_seen.hpp"
#include "os/error.hpp"

namespace installer {

// The one kubectl run that reads the operator's token Secret in the agent namespace: its name
// (nothing when it is not there), its data (JSON, each value base64) and the times it was
// written, a line each.
std::vector<std::string> TokenSecretArgs(std::string_view name);

// What that run found. The value is held in memory only: it is the token itself.
struct TokenSecretSeen {
  bool found = false;
  // Nothing when the Secret has no such key (or its value is not base64).
  std::optional<std::string> value;
  // The last time the Secret was written (its creation, or the latest of its managed fields'
  // times), RFC 3339 as the server gives it; "" when the server gave none.
  std::string changedAt;
};
TokenSecretSeen ParseTokenSecret(std::string_view printed, std::string_view key);
Result<TokenSecretSeen> ReadTokenSecret(CommandRunner& runner, const TokenSecretRef& ref);

// The token an install applies, read from the operator's Secret: fails, with the hint that
// mends it, when the namespace (namespaceSeen says it is missing) or the Secret is not there,
// when it lacks the key or holds it empty, or when it cannot be read. The tool never writes the
// Secret, so a first install cannot make the namespace for it.
Result<std::string> TokenFromSecret(CommandRunner& runner, const TokenSecretRef& ref,
                                    const NamespaceSeen& namespaceSeen);

// Whether a kubectl failure is the server's refusal to let this user read.
bool IsForbidden(std::string_view message);

}  // namespace installer
