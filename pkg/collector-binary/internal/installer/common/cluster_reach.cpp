#include "installer/common/cluster_reach.hpp"

#include "installer/common/cluster_target.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// How kubectl itself says that it could not connect or was not let in, each checked against the
// real kubectl: a port with nothing listening; a name that does not resolve, a server that does
// not answer, a certificate not trusted (all after "Unable to connect to the server: "),
// credentials refused, and apply's download of the schema that validates the manifest. A line
// must begin so: the text of an answer from the server (after "Error from server", a webhook's
// message, a refusal) may hold any of these words and is never taken for one.
struct KubectlOwn {
  std::string_view begins, holds;
};
constexpr KubectlOwn kUnreachable[] = {
    {"The connection to the server ", " was refused - did you specify the right host or port"},
    {"Unable to connect to the server: ", ""},
    {"error: You must be logged in to the server", ""},
    {"error: error validating ", ": failed to download openapi: "},
};

bool KubectlsOwnConnectionError(std::string_view line) {
  for (const KubectlOwn& own : kUnreachable)
    if (line.starts_with(own.begins) &&
        line.find(own.holds, own.begins.size()) != std::string_view::npos)
      return true;
  return false;
}

// The server's message is cut to this many bytes on screen.
constexpr size_t kShownBytes = 400;

}  // namespace

std::optional<std::string> UnreachableMessage(std::string_view kubectlOutput) {
  // Every line kubectl wrote besides its log must be such an error: a server's answer that
  // holds a line of that form after one of its own is still the server's answer.
  bool found = false;
  for (std::string_view rest = kubectlOutput; !rest.empty();) {
    size_t newline = rest.find('\n');
    std::string_view line = text::TrimSpace(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.empty() || IsKubectlLogLine(line)) continue;
    if (!KubectlsOwnConnectionError(line)) return std::nullopt;
    found = true;
  }
  if (!found) return std::nullopt;
  return text::ShowSafely(KubectlMessage(kubectlOutput), kShownBytes);
}

std::string UnreachableHint(const PrintedTarget& target) {
  return "  Hint: check the kubeconfig's server and credentials (" +
         PrintedCommand("kubectl", target) + " cluster-info)\n";
}

}  // namespace installer
