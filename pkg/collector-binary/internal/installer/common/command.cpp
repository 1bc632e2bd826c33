#include "installer/common/command.hpp"

namespace installer {

Result<std::string> SystemCommandRunner::RunCommand(const std::string&,
                                                    const std::vector<std::string>&) {
  return Fail("not implemented");
}

Result<void> SystemCommandRunner::RunCommandWithOutput(const std::string&,
                                                       const std::vector<std::string>&) {
  return Fail("not implemented");
}

}  // namespace installer
