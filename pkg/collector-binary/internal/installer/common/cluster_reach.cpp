#include "installer/common/cluster_reach.hpp"

#include "installer/common/cluster_target.hpp"
#include "text/display.hpp"

namespace installer {
namespace {

// Each checked against the real kubectl: a port with nothing listening, a name that does not
// resolve, a server that does not answer, a certificate not trusted, credentials refused, and
// apply's download of the schema that validates the manifest.
constexpr std::string_view kUnreachable[] = {
    "was refused - did you specify the right host or port",
    "Unable to connect to the server",
    "no such host",
    "i/o timeout",
    "x509",
    "Unauthorized",
    "You must be logged in",
    "failed to download openapi",
};

// The server's message is cut to this many bytes on screen.
constexpr size_t kShownBytes = 400;

}  // namespace

std::optional<std::string> UnreachableMessage(std::string_view kubectlOutput) {
  const std::string said = KubectlMessage(kubectlOutput);
  for (std::string_view pattern : kUnreachable)
    if (said.find(pattern) != std::string::npos) return text::ShowSafely(said, kShownBytes);
  return std::nullopt;
}

std::string UnreachableHint(const PrintedTarget& target) {
  return "  Hint: check the kubeconfig's server and credentials (" +
         PrintedCommand("kubectl", target) + " cluster-info)\n";
}

}  // namespace installer
