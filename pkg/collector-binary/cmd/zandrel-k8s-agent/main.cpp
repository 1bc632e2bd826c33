#include <memory>

#include "installer/common/command.hpp"
#include "installer/common/os_names.hpp"
#include "installer/token/token.hpp"
#include "os/environment.hpp"
#include "os/output.hpp"
#include "os/sleeper.hpp"
#include "os/termination.hpp"
#include "zandrel-k8s-agent/app.hpp"

int main(int argc, char** argv) {
  // Before anything holds a secret or starts a child.
  installer::InstallTerminationHandlers();
  installer::FdOutput out;
  installer::ProcessEnvironment env;
  app::SecretFreeEnvironment childEnv(env);
  installer::RealSleeper sleeper;
  app::Seams seams{env, out, sleeper, installer::FetchGatewayToken,
                   [&](installer::KubectlTarget target, installer::Output& runOut) {
                     return std::make_unique<installer::SystemCommandRunner>(childEnv, runOut,
                                                                             std::move(target));
                   }};
  return app::Run(std::vector<std::string>(argv, argv + argc), seams);
}
