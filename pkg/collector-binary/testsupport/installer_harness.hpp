#pragma once

#include "installer/common/config.hpp"
#include "installer/kubernetes/installer.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/map_environment.hpp"

namespace testsupport {

// A KubernetesInstaller on fakes: an empty environment, a scripted runner, recorded output,
// counted sleeps. Tests derive from it beside ::testing::Test.
struct InstallerHarness {
  InstallerHarness() { runner.UseClock(&sleeper); }
  MapEnvironment env;
  FakeRunner runner;
  RecordingOutput out;
  CountingSleeper sleeper;
  installer::Config config;
  installer::KubernetesInstaller installer{config, installer::Platform{env, runner, out, sleeper}};
};

}  // namespace testsupport
