#include "installer/common/printed_command.hpp"

#include <gtest/gtest.h>

#include "testsupport/map_environment.hpp"

namespace installer {
namespace {

TEST(PrintedCommandTest, NamesTheKubeconfigOnlyWhereAPlainKubectlWouldNotFindIt) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string given, used, context, command;
  };
  const Case cases[] = {
      {"nothing chosen, the operator's own file",
       {{"HOME", "/home/a"}},
       "",
       "/home/a/.kube/config",
       "",
       "kubectl"},
      {"the operator's KUBECONFIG",
       {{"KUBECONFIG", "/srv/kc"}, {"HOME", "/home/a"}},
       "",
       "/srv/kc",
       "",
       "kubectl"},
      {"--kubeconfig, even the file kubectl would find",
       {{"HOME", "/home/a"}},
       "/home/a/.kube/config",
       "/home/a/.kube/config",
       "",
       "kubectl --kubeconfig /home/a/.kube/config"},
      {"the sudo user's file",
       {{"HOME", "/root"}, {"SUDO_USER", "a"}},
       "",
       "/home/a/.kube/config",
       "",
       "kubectl --kubeconfig /home/a/.kube/config"},
      {"an administrator's fall-back",
       {{"HOME", "/root"}},
       "",
       "/etc/kubernetes/admin.conf",
       "",
       "kubectl --kubeconfig /etc/kubernetes/admin.conf"},
      {"~/.kube/config beside another KUBECONFIG is not what kubectl finds",
       {{"KUBECONFIG", "/srv/kc"}, {"HOME", "/home/a"}},
       "",
       "/home/a/.kube/config",
       "",
       "kubectl --kubeconfig /home/a/.kube/config"},
      {"no kubeconfig found, a context", {}, "", "", "staging", "kubectl --context staging"},
      {"both, quoted for the shell",
       {},
       "/home/a b/kc",
       "/home/a b/kc",
       "it's",
       "kubectl --kubeconfig '/home/a b/kc' --context 'it'\\''s'"},
      {"a context that looks like an option", {}, "", "", "-v=0", "kubectl --context -v=0"},
  };
  for (const Case& c : cases) {
    testsupport::MapEnvironment env(c.env);
    EXPECT_EQ(PrintedCommand("kubectl", PrintedTargetFor(env, c.given, c.used, c.context)),
              c.command)
        << c.what;
  }
}

TEST(PrintedCommandTest, OptionsFollowAnyProgram) {
  const PrintedTarget target{"/k c", "prod"};
  EXPECT_EQ(PrintedCommand("oc", target), "oc --kubeconfig '/k c' --context prod");
  EXPECT_EQ("zandrel-k8s-agent --uninstall" + TargetOptions(target),
            "zandrel-k8s-agent --uninstall --kubeconfig '/k c' --context prod");
  EXPECT_EQ(TargetOptions({}), "");
}

}  // namespace
}  // namespace installer
