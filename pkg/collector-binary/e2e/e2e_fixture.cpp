/*
 * Runs the tool under test in a scratch directory, with a fake kubectl standing in for the real
 * one. The constructor lays out the directories, and Run starts the binary with an environment
 * that points into them. The fake's files in kubectlDir are the link back to the test: after a
 * Run, Calls and Applied read them to show what the tool asked of kubectl.
 */
#include "e2e/e2e_fixture.hpp"

#include <filesystem>
#include <sstream>

#include "e2e/eighty_columns.hpp"

namespace e2e {

E2ETest::E2ETest() {
  home = scratch.path() + "/home";
  tmp = scratch.path() + "/tmp";
  bin = scratch.path() + "/bin";
  kubectlDir = scratch.path() + "/kubectl";
  for (const auto& dir : {home, tmp, bin, kubectlDir}) std::filesystem::create_directories(dir);
  // The name matters: bin comes first on PATH, so a lookup of kubectl finds this copy before one
  // in /usr/bin.
  std::filesystem::copy_file(ZKA_FAKE_KUBECTL, bin + "/kubectl");
}

std::vector<std::string> E2ETest::Argv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {ZKA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> E2ETest::Environment(
    std::vector<std::pair<std::string, std::string>> vars) const {
  std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", bin + ":/usr/bin:/bin"},
      {"HOME", home},
      {"TMPDIR", tmp},
      {"FAKE_KUBECTL_DIR", kubectlDir},
      {"KUBECONFIG", ""},
      {"SUDO_USER", ""},
      {"SUDO_HOME", ""},
      {"ZANDREL_GATEWAY_TOKEN", ""},
      {"ZANDREL_API_KEY_SECRET", ""},
  };
  // A caller's variable replaces the default of the same name, so each name appears once; if vars
  // repeats a name, the last value wins.
  for (auto& var : vars) {
    std::erase_if(env, [&](const auto& e) { return e.first == var.first; });
    env.push_back(std::move(var));
  }
  return testsupport::EnvironmentWith(env);
}

testsupport::ProcessResult E2ETest::Run(const std::vector<std::string>& args,
                                        std::vector<std::pair<std::string, std::string>> vars) {
  testsupport::ProcessResult result =
      testsupport::RunProcess(Argv(args), Environment(std::move(vars)));
  // Every screen the tool prints fits an 80-column terminal.
  EXPECT_EQ(LinesWiderThanEighty(args, result.out, result.err, result.exitCode),
            std::vector<std::string>{})
      << testing::PrintToString(args);
  return result;
}

// Turns each newline and the spaces after it into one space, so "a\n  b" becomes "a b"; a blank
// line leaves two spaces.
std::string Unwrapped(const std::string& text) {
  std::string flat;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n') {
      flat += text[at];
      continue;
    }
    while (at + 1 < text.size() && text[at + 1] == ' ') ++at;
    flat += ' ';
  }
  return flat;
}

std::vector<KubectlCall> E2ETest::Calls() const {
  std::vector<KubectlCall> calls;
  std::istringstream log(testsupport::ReadFile(kubectlDir + "/log"));
  for (std::string line; std::getline(log, line);) {
    if (line == "call") {
      // Opens the record that later lines fill through back(), so "call" must precede them in the
      // log.
      calls.emplace_back();
    } else if (line.starts_with("arg=")) {
      calls.back().args.push_back(line.substr(4));
    } else if (line.starts_with("KUBECONFIG=")) {
      calls.back().kubeconfig = line.substr(11);
    } else if (line == "KUBECONFIG unset") {
      // Keeps an unset variable distinct from one set to empty, which is stored as "".
      calls.back().kubeconfig = "<unset>";
    }
  }
  return calls;
}

std::string E2ETest::Applied() const { return testsupport::ReadFile(kubectlDir + "/applied.yaml"); }

}  // namespace e2e
