#pragma once

#include <string>
#include <string_view>

#include "installer/common/agent_settings.hpp"
#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// The command that creates the image pull Secret, for the operator to fill in: the registry's
// host when one is given, SERVER otherwise.
std::string PullSecretCommand(std::string_view secret, std::string_view registry,
                              std::string_view kubectl = "kubectl");

// What the pre-flight asks of the cluster for the settings: that the image pull Secret is in the
// agent namespace with the type kubelets read, and that the PriorityClass exists. Fails with a
// hint when either is not so; the run stops there.
enum class FitRefusal { kNone, kPullSecret, kPriorityClass };
struct FitCheck {
  FitRefusal refusal = FitRefusal::kNone;
  std::string message;  // the refusal with its hint
};
FitCheck CheckFitSettings(CommandRunner& runner, const AgentSettings& settings);

}  // namespace installer
