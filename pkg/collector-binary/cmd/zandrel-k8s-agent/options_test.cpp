#include "zandrel-k8s-agent/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/map_environment.hpp"

namespace app {
namespace {

// The first line of the usage error of these arguments, "" when there is none.
std::string UsageLine(const std::vector<std::string>& args) {
  flags::FlagSet options("zandrel-k8s-agent");
  RegisterOptions(options);
  EXPECT_EQ(options.Parse(args).status, flags::ParseStatus::kOk);
  testsupport::MapEnvironment env;
  std::string usage = UsageError(options, env, installer::Redactor());
  return usage.substr(0, usage.find('\n'));
}

// The window of --status is a Go duration from 0s to 10m, for --status only.
TEST(OptionsTest, TheWindowIsADurationFromZeroToTenMinutesOfTheStatusCheck) {
  const std::string error = ": give a duration from 0s to 10m, such as 45s";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{"--status", "--window", "0s"}, ""},
           {{"--status", "--window=2s"}, ""},
           {{"--status", "--window", "1m30s"}, ""},
           {{"--status", "--window", "10m"}, ""},
           {{"--status", "--window", "10m0.001s"}, "invalid window \"10m0.001s\"" + error},
           {{"--status", "--window", "-1s"}, "invalid window \"-1s\"" + error},
           {{"--status", "--window", "45"}, "invalid window \"45\"" + error},
           {{"--status", "--window="}, "invalid window \"\"" + error},
           {{"--gateway", "gw", "--ou", "u", "--window", "10s"}, "--window is only for --status"},
           {{"--uninstall", "--window", "10s"}, "--window is only for --status"},
       }) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(UsageLine(c.args), c.line);
  }
}

}  // namespace
}  // namespace app
