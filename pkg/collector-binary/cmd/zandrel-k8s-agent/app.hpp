#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/redactor.hpp"
#include "installer/kubernetes/installer.hpp"

namespace app {

// The version shown in the version line, the help screen and the banner; fixed at build time.
inline constexpr const char* Version = ZKA_VERSION;

// Stand in for --token and --api-key-secret when those are not given.
inline constexpr std::string_view kTokenVariable = "ZANDREL_GATEWAY_TOKEN";
inline constexpr std::string_view kApiKeySecretVariable = "ZANDREL_API_KEY_SECRET";

// The run's redactor of these secrets, which leaves the tool's own names (the program's, the
// namespace's and the workloads', kubectl's) alone where outside text repeats them.
installer::Redactor RunRedactor(const std::vector<std::string>& secrets);

// The environment without the two secret variables: what child processes inherit, so that
// kubectl and the credential plugins it starts never hold the secrets.
class SecretFreeEnvironment : public installer::Environment {
 public:
  explicit SecretFreeEnvironment(const installer::Environment& inner) : inner_(inner) {}
  std::string Get(std::string_view name) const override;
  std::vector<std::string> All() const override;

 private:
  const installer::Environment& inner_;
};

// What a run reaches outside itself. The command runner is made once the options have settled
// which kubeconfig and context every kubectl run gets, and prints what kubectl says through the
// output it is given (the run's, which redacts the secrets).
struct Seams {
  const installer::Environment& env;
  installer::Output& out;
  installer::Sleeper& sleeper;
  installer::TokenFetcher fetchToken;
  std::function<std::unique_ptr<installer::CommandRunner>(installer::KubectlTarget,
                                                          installer::Output&)>
      makeRunner;
  // The time of the apply, recorded on the installed agent.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// One run of the tool: reads the options (args[0] is the program's name as invoked), runs the
// deployment and returns the exit status.
int Run(const std::vector<std::string>& args, Seams& seams);

}  // namespace app
