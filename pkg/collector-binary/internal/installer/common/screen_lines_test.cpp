#include "installer/common/screen_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace installer {
namespace {

TEST(ScreenLinesTest, WrapsWideLinesAtAWordAndKeepsCommandsWhole) {
  const struct {
    std::string text, shaped;
  } cases[] = {
      {"", ""},
      {"fits\n", "fits\n"},
      {"dots with no line end .....", "dots with no line end ....."},
      {"[ERROR] Deployment failed: invalid gateway \"gw.example.com \": give a host name or IP "
       "address, optionally with :port\n",
       "[ERROR] Deployment failed: invalid gateway \"gw.example.com \": give a host name\n"
       "  or IP address, optionally with :port\n"},
      // Further lines go two spaces past the line's own indent.
      {"  Hint: check the kubeconfig's server and credentials (kubectl --context prod "
       "cluster-info), or that it answers\n",
       "  Hint: check the kubeconfig's server and credentials\n"
       "    (kubectl --context prod cluster-info), or that it answers\n"},
      // The command to paste stays on one line, whatever its width.
      {"[WARN] Agent applied but not ready after 2m0s, and no definite failure was found: check "
       "again with zandrel-k8s-agent --status --kubeconfig /a/very/long/path/to/a/kubeconfig "
       "--context prod\n",
       "[WARN] Agent applied but not ready after 2m0s, and no definite failure was\n"
       "  found: check again with\n"
       "  zandrel-k8s-agent --status --kubeconfig /a/very/long/path/to/a/kubeconfig --context "
       "prod\n"},
      // In parentheses too; a version after the tool's name is no command.
      {"  Hint: check the kubeconfig's server and credentials (kubectl --kubeconfig "
       "/tmp/a/very/long/path/kc cluster-info)\n",
       "  Hint: check the kubeconfig's server and credentials\n"
       "    (kubectl --kubeconfig /tmp/a/very/long/path/kc cluster-info)\n"},
      {"Installed: by zandrel-k8s-agent 1.0.0 at 2026-01-05T10:00:00Z; gateway 127.0.0.1:4318; "
       "unit u1\n",
       "Installed: by zandrel-k8s-agent 1.0.0 at 2026-01-05T10:00:00Z; gateway\n"
       "  127.0.0.1:4318; unit u1\n"},
      // A word wider than the line is never broken.
      {"[INFO] Using kubeconfig from sudo user: /home/operator/" + std::string(80, 'k') + "\n",
       "[INFO] Using kubeconfig from sudo user:\n  /home/operator/" + std::string(80, 'k') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScreenLines(c.text), c.shaped);
  }
}

}  // namespace
}  // namespace installer
