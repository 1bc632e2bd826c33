#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/e2e_fixture.hpp"
#include "testsupport/kube_api_server.hpp"
#include "testsupport/kubectl_clients.hpp"

namespace e2e {
namespace {

// The real kubectl reads the contexts of a kubeconfig without reaching any server: two of them
// in the default kubeconfig, another in the one named on the line.
class CompletionTest : public E2ETest {
 protected:
  void SetUp() override {
    for (const char* program : {"bash", "zsh", "fish"})
      if (!testsupport::OnPath(program)) Missing(std::string(program) + " is not on PATH");
    // Any recent client serves: the one the tests against the real kubectl run by default.
    kubectlPath = testsupport::PathWithKubectl("1.32");
    if (kubectlPath.empty()) Missing(testsupport::RealKubectlMissing("1.32"));
    if (!std::filesystem::exists(kBashCompletion))
      Missing("bash-completion is not installed (scripts/install-deps.sh test)");
    if (IsSkipped()) return;
    std::filesystem::remove(bin + "/kubectl");  // the fake: the real one is on kubectlPath
    defaultKubeconfig = scratch.Write("kube/config", Kubeconfig({"kind-alpha", "kind-beta"}));
    otherKubeconfig = scratch.Write("other/config", Kubeconfig({"prod-eu"}));
  }

  void Missing(const std::string& why) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }

  static std::string Kubeconfig(const std::vector<std::string>& contexts) {
    std::string text =
        "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n"
        "    server: https://127.0.0.1:1\nusers:\n- name: u\n  user: {}\ncontexts:\n";
    for (const std::string& name : contexts)
      text += "- name: " + name + "\n  context:\n    cluster: c\n    user: u\n";
    return text + "current-context: " + contexts.front() + "\n";
  }

  // The script of --completion for shell, written where the shell's own loader finds it.
  std::string Script(const std::string& shell) {
    auto result = Run({"--completion", shell});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    return result.out;
  }

  // A shell run with the real kubectl on PATH and the default kubeconfig.
  testsupport::ProcessResult Shell(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return testsupport::RunProcess(
        argv,
        Environment({{"PATH", bin + ":" + kubectlPath + ":/usr/bin:/bin"},
                     {"KUBECONFIG", defaultKubeconfig},
                     {"XDG_DATA_HOME", scratch.path() + "/share"},
                     {"XDG_CONFIG_HOME", scratch.path() + "/config"},
                     {"BASH_COMPLETION_USER_DIR", scratch.path() + "/share/bash-completion"}}));
  }

  static constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";
  std::string defaultKubeconfig, otherKubeconfig;
  std::string kubectlPath;  // a PATH whose kubectl is a real client
};

TEST_F(CompletionTest, EachShellsScriptIsAllThatIsPrinted) {
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    auto result = Run({"--completion=" + shell});
    EXPECT_THAT(result.out, ::testing::StartsWith(shell == "zsh" ? "#compdef zandrel-k8s-agent\n"
                                                                 : "# " + shell + " completion"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(Calls(), ::testing::IsEmpty());
  }
}

// Loaded by bash-completion from its completions folder, as the package installs it, then run
// as bash runs it on Tab: the words of the line and the index of the one being completed.
TEST_F(CompletionTest, BashCompletesOptionsContextsAndValues) {
  scratch.Write("share/bash-completion/completions/zandrel-k8s-agent", Script("bash"));
  scratch.Write("files/kubeconfig.yaml", "");
  const std::string driver = std::string("source ") + kBashCompletion + R"(
__load_completion zandrel-k8s-agent
complete -p zandrel-k8s-agent
function=$(complete -p zandrel-k8s-agent | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
tab() {
    COMP_WORDS=(zandrel-k8s-agent "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" zandrel-k8s-agent "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "$*|${COMPREPLY[*]}"
}
tab --con
tab --sta
tab -o
tab --context ""
tab --context kind-b
tab --context = k
tab --kubeconfig )" + otherKubeconfig +
                             R"( --context ""
tab --kubeconfig = )" + otherKubeconfig +
                             R"( --status --context p
tab --kubelet-address ""
tab -o ""
tab --completion z
tab --kubeconfig )" + scratch.path() +
                             R"(/files/k
tab --gateway ""
tab --gateway --con
tab word --con
)";
  auto result = Shell({"bash", "--norc", "--noprofile", "-c", driver});
  EXPECT_EQ(result.out,
            "complete -F _zandrel_k8s_agent zandrel-k8s-agent\n"
            "--con|--context\n"
            "--sta|--status\n"
            "-o|-ou -output -o\n"
            "--context |kind-alpha kind-beta\n"
            "--context kind-b|kind-beta\n"
            "--context = k|kind-alpha kind-beta\n"
            "--kubeconfig " +
                otherKubeconfig +
                " --context |prod-eu\n"
                "--kubeconfig = " +
                otherKubeconfig +
                " --status --context p|prod-eu\n"
                "--kubelet-address |name ip\n"
                "-o |json yaml\n"
                "--completion z|zsh\n"
                "--kubeconfig " +
                scratch.path() + "/files/k|" + scratch.path() +
                "/files/kubeconfig.yaml\n"
                "--gateway |\n"
                "--gateway --con|\n"
                "word --con|\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

// zsh completes only inside its line editor: its completion builtins are stood in for by
// functions that print what they are given, filtered by what was typed, as compadd does.
TEST_F(CompletionTest, ZshLoadsTheScriptFromItsFunctionPath) {
  scratch.Write("zsh/_zandrel-k8s-agent", Script("zsh"));
  const std::string driver = "fpath=(" + scratch.path() + R"(/zsh $fpath)
autoload -U compinit && compinit -u -D
print -r -- "registered: ${_comps[zandrel-k8s-agent]}"
compadd() {
    local -a given
    if [[ $1 == -a ]]; then given=("${(@P)2}"); else given=("$@"); fi
    print -r -- "${(j: :)${(@M)given:#${PREFIX}*}}"
}
compset() { PREFIX=${PREFIX#*=}; }
_files() { print -r -- "<files>"; }
tab() {
    words=(zandrel-k8s-agent "$@")
    CURRENT=${#words}
    PREFIX=${words[CURRENT]}
    print -rn -- "$*|"
    _zandrel-k8s-agent || print -r -- '<nothing>'
}
tab --con
tab -o
tab --context ''
tab --context=kind-b
tab --kubeconfig )" + otherKubeconfig +
                             R"( --context ''
tab --kubelet-address ''
tab --kubeconfig /tm
tab word --con
)";
  auto result = Shell({"zsh", "-f", "-c", driver});
  EXPECT_EQ(result.out,
            "registered: _zandrel-k8s-agent\n"
            "--con|--context\n"
            "-o|-ou -output -o\n"
            "--context |kind-alpha kind-beta\n"
            "--context=kind-b|kind-beta\n"
            "--kubeconfig " +
                otherKubeconfig +
                " --context |prod-eu\n"
                "--kubelet-address |name ip\n"
                "--kubeconfig /tm|<files>\n"
                "word --con|<nothing>\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

// fish completes a line on request, with the script loaded from a vendor folder as the package
// installs it; fish loads it only for a command on PATH.
TEST_F(CompletionTest, FishCompletesFromItsVendorFolder) {
  scratch.Write("share/fish/vendor_completions.d/zandrel-k8s-agent.fish", Script("fish"));
  std::filesystem::create_symlink(ZKA_BINARY, bin + "/zandrel-k8s-agent");
  auto tab = [&](const std::string& line) {
    auto result = Shell({"XDG_DATA_DIRS=" + scratch.path() + "/share:/usr/share", "fish", "-c",
                         "complete -C '" + line + "'"});
    EXPECT_EQ(result.err, "");
    return result.out;
  };
  EXPECT_EQ(tab("zandrel-k8s-agent --con"),
            "--context\tKubeconfig context for every kubectl run (default: the current one)\n");
  EXPECT_EQ(tab("zandrel-k8s-agent --context "),
            "kind-alpha\tKubeconfig context for every kubectl run (default: the current one)\n"
            "kind-beta\tKubeconfig context for every kubectl run (default: the current one)\n");
  EXPECT_EQ(tab("zandrel-k8s-agent --kubeconfig " + otherKubeconfig + " --context "),
            "prod-eu\tKubeconfig context for every kubectl run (default: the current one)\n");
  EXPECT_EQ(tab("zandrel-k8s-agent --kubelet-address "),
            "ip\tHow the per-node agent reaches its kubelet: name (the node's name, default) or "
            "ip (the node's address)\n"
            "name\tHow the per-node agent reaches its kubelet: name (the node's name, default) or "
            "ip (the node's address)\n");
  EXPECT_EQ(tab("zandrel-k8s-agent -o y"), "yaml\tOutput of --status: json or yaml\n");
}

// kubectl (1.26 and later) runs kubectl_complete-zandrel_agent for the plugin
// kubectl-zandrel_agent, both on PATH as the package installs them, and passes on its answer.
TEST_F(CompletionTest, KubectlCompletesThePluginThroughItsCompleter) {
  std::filesystem::create_symlink(ZKA_BINARY, bin + "/kubectl-zandrel_agent");
  std::filesystem::create_symlink(ZKA_BINARY, bin + "/kubectl_complete-zandrel_agent");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--con"}, "--context\n:4\n"},
      {{"--context", "kind"}, "kind-alpha\nkind-beta\n:4\n"},
      {{"--context=kind-a"}, "kind-alpha\n:4\n"},
      {{"--kubeconfig", otherKubeconfig, "--context", ""}, "prod-eu\n:4\n"},
      {{"--kubelet-address", ""}, "name\nip\n:4\n"},
      {{"-o", ""}, "json\nyaml\n:4\n"},
      {{"--kubeconfig", ""}, ":0\n"},
  };
  for (const auto& [words, answer] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    std::vector<std::string> argv = {"kubectl", "__complete", "zandrel-agent"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto result = Shell(argv);
    EXPECT_EQ(result.out, answer);
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace e2e
