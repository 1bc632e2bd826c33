#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/scratch_dir.hpp"

namespace e2e {

// One call the fake kubectl saw.
struct KubectlCall {
  std::vector<std::string> args;
  std::string kubeconfig;  // "<unset>" when the variable was not set
};

// Runs the built binary with a fake kubectl first on PATH, in a scratch HOME and TMPDIR.
class E2ETest : public ::testing::Test {
 protected:
  E2ETest();

  // Runs the tool; vars are added to (or, with an empty value, removed from) its environment.
  testsupport::ProcessResult Run(const std::vector<std::string>& args,
                                 std::vector<std::pair<std::string, std::string>> vars = {});
  // The tool's command line and environment for a run: the fake kubectl first on PATH, the
  // scratch HOME and TMPDIR, no kubeconfig or secret of the developer's, then vars.
  std::vector<std::string> Argv(const std::vector<std::string>& args) const;
  std::vector<std::string> Environment(std::vector<std::pair<std::string, std::string>> vars) const;
  std::vector<KubectlCall> Calls() const;
  std::string Applied() const;

  testsupport::ScratchDir scratch;
  std::string home, tmp, bin, kubectlDir;
};

}  // namespace e2e
