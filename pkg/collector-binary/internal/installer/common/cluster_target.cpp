#include "installer/common/cluster_target.hpp"

#include <algorithm>

#include "text/display.hpp"
#include "text/go_quote.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// A name or address from the kubeconfig is cut to this many bytes on screen.
constexpr size_t kShownBytes = 200;

constexpr char kAnswerMark = '\x1e';

}  // namespace

std::string KubectlMessage(std::string_view output) {
  std::string_view last;
  while (!output.empty()) {
    size_t newline = output.find('\n');
    std::string_view line = text::TrimSpace(output.substr(0, newline));
    const bool logLine =
        line.size() > 5 && std::string_view("IWEF").find(line[0]) != std::string_view::npos &&
        line.substr(1, 4).find_first_not_of("0123456789") == std::string_view::npos &&
        line[5] == ' ';
    if (!line.empty() && !logLine) last = line;
    output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
  }
  return std::string(last);
}

Result<ClusterTarget> ReadClusterTarget(CommandRunner& runner, const std::string& chosenContext) {
  // The answer begins with a record separator: what comes before it is kubectl's warnings, so
  // a context name with a line break in it is still read whole.
  CombinedRun view = runner.RunCommandCombined(
      "kubectl", {"config", "view", "--minify", "-o",
                  "jsonpath={\"\\x1e\"}{.current-context}{\"\\t\"}{.clusters[0].cluster.server}"});
  if (!view.ended) {
    // A flood is no message: only its size is said.
    if (view.ended.error().message.find(" output exceeds ") != std::string::npos)
      return std::unexpected(view.ended.error());
    const std::string said = KubectlMessage(runner.Redacted(view.output));
    if (said.find("cannot locate context") != std::string::npos && !chosenContext.empty())
      return Fail("context " + text::GoQuote(chosenContext) + " is not in the kubeconfig");
    if (said.find("current-context must exist in order to minify") != std::string::npos)
      return ClusterTarget{};
    // kubectl missing, or a kubeconfig it cannot read: every later run would fail the same way.
    return Fail(said.empty() ? view.ended.error().message : text::ShowSafely(said, kShownBytes));
  }
  std::string_view answer = view.output;
  ClusterTarget target;
  size_t begins = answer.rfind(kAnswerMark);
  // Without the mark (a kubectl that printed none), the answer is the last line.
  if (begins == std::string_view::npos) begins = answer.rfind('\n');
  if (begins != std::string_view::npos) {
    target.said = runner.Redacted(answer.substr(0, begins + (answer[begins] == '\n')));
    answer.remove_prefix(begins + 1);
  }
  size_t tab = answer.find('\t');
  target.context = std::string(text::TrimSpace(answer.substr(0, tab)));
  if (tab != std::string_view::npos)
    target.server = std::string(text::TrimSpace(answer.substr(tab + 1)));
  return target;
}

std::string ShownWarnings(const ClusterTarget& target) {
  std::string shown;
  std::string_view said = target.said;
  while (!said.empty()) {
    size_t newline = std::min(said.find('\n'), said.size());
    if (newline > 0) shown += text::ShowSafely(said.substr(0, newline), kShownBytes) + "\n";
    said.remove_prefix(std::min(newline + 1, said.size()));
  }
  return shown;
}

std::string ClusterLine(const ClusterTarget& target) {
  if (!target.context) return "Cluster: (no current context)\n";
  std::string line = "Cluster: " + text::ShowSafely(*target.context, kShownBytes);
  if (!target.server.empty()) line += " (" + text::ShowSafely(target.server, kShownBytes) + ")";
  return line + "\n";
}

}  // namespace installer
