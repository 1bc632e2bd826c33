#include "zandrel-k8s-agent/plugin_completion.hpp"

#include <gmock/gmock.h>

#include "zandrel-k8s-agent/options.hpp"

namespace app {
namespace {

using ::testing::ElementsAreArray;

// The words kubectl hands its completer, and the answer, with contexts read from a fake
// kubeconfig whose name the lister records.
TEST(PluginCompletionTest, CompletesAsTheParserReadsTheLine) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
    int directive;
    std::string kubeconfig = "<not read>";
  };
  const Case cases[] = {
      {{"--con"}, {"--context"}, kCompleteNoFiles},
      {{"--st"}, {"--status"}, kCompleteNoFiles},
      {{"-o"}, {"-ou", "-output", "-o"}, kCompleteNoFiles},
      {{"--he"}, {"--help"}, kCompleteNoFiles},
      {{"-h"}, {"-help", "-h"}, kCompleteNoFiles},
      {{"--nothing"}, {}, kCompleteNoFiles},
      {{"--context", ""}, {"kind-a", "kind-b", "prod"}, kCompleteNoFiles, ""},
      {{"--context", "kind"}, {"kind-a", "kind-b"}, kCompleteNoFiles, ""},
      {{"--context=k"}, {"kind-a", "kind-b"}, kCompleteNoFiles, ""},
      {{"--kubeconfig", "/k/c", "-context", ""},
       {"kind-a", "kind-b", "prod"},
       kCompleteNoFiles,
       "/k/c"},
      {{"-kubeconfig=/k/d", "--status", "--context", "p"}, {"prod"}, kCompleteNoFiles, "/k/d"},
      {{"--kubelet-address", ""}, {"name", "ip"}, kCompleteNoFiles},
      {{"-o", "y"}, {"yaml"}, kCompleteNoFiles},
      {{"--output=j"}, {"json"}, kCompleteNoFiles},
      {{"--completion", ""}, {"bash", "zsh", "fish"}, kCompleteNoFiles},
      // The shell completes file names itself.
      {{"--kubeconfig", "/tm"}, {}, kCompleteDefault},
      {{"--kubeconfig=/tm"}, {}, kCompleteDefault},
      // A text option takes the next word, whatever it is; a switch takes none.
      {{"--gateway", "--con"}, {}, kCompleteNoFiles},
      {{"--status", "--con"}, {"--context"}, kCompleteNoFiles},
      {{"--dry-run=--con"}, {}, kCompleteNoFiles},
      // The options end at the first other word, and at "--".
      {{"word", "--con"}, {}, kCompleteNoFiles},
      {{"--", "--con"}, {}, kCompleteNoFiles},
      {{""}, {}, kCompleteNoFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::string read = "<not read>";
    const Completion completion = Complete(c.words, [&](const std::string& kubeconfig) {
      read = kubeconfig;
      return std::vector<std::string>{"kind-a", "kind-b", "prod", ""};
    });
    if (c.words == std::vector<std::string>{""}) {
      EXPECT_THAT(completion.candidates, ElementsAreArray(OptionSpellings("--")));
    } else {
      EXPECT_THAT(completion.candidates, ElementsAreArray(c.candidates));
    }
    EXPECT_EQ(completion.directive, c.directive);
    EXPECT_EQ(read, c.kubeconfig);
  }
}

TEST(PluginCompletionTest, AnswersInKubectlsForm) {
  EXPECT_EQ(CompletionAnswer({{"kind-a", "kind-b"}, kCompleteNoFiles}), "kind-a\nkind-b\n:4\n");
  EXPECT_EQ(CompletionAnswer({{}, kCompleteDefault}), ":0\n");
}

TEST(PluginCompletionTest, KnowsKubectlsNameForIt) {
  EXPECT_TRUE(IsKubectlCompleter({"/usr/bin/kubectl_complete-zandrel_agent", "--con"}));
  EXPECT_TRUE(IsKubectlCompleter({"kubectl_complete-zandrel_agent"}));
  EXPECT_FALSE(IsKubectlCompleter({"/usr/bin/kubectl-zandrel_agent"}));
  EXPECT_FALSE(IsKubectlCompleter({"zandrel-k8s-agent"}));
  EXPECT_FALSE(IsKubectlCompleter({}));
}

}  // namespace
}  // namespace app
