#include "zandrel-k8s-agent/cluster_name.hpp"

#include "installer/kubernetes/cluster_text.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace app {
namespace {

installer::Result<std::string> CurrentContext(installer::CommandRunner& runner) {
  auto output = runner.RunCommand("kubectl", {"config", "current-context"});
  if (!output) return std::unexpected(output.error());
  return std::string(text::TrimSpace(*output));
}

}  // namespace

std::string SettleClusterName(const installer::Config& config, installer::CommandRunner& runner,
                              installer::Output& out) {
  if (!config.ClusterName.empty()) return config.ClusterName;
  if (!config.Context.empty()) {
    out.Out("Cluster name from --context: " + installer::Shown(config.Context) + "\n");
    return config.Context;
  }
  // The context the run read at its start, when it did; kubectl is asked otherwise.
  installer::Result<std::string> detected =
      !config.Target           ? CurrentContext(runner)
      : config.Target->context ? installer::Result<std::string>(*config.Target->context)
                               : installer::Fail("no current context");
  // An empty context name would reach the collectors as an empty cluster name, which they
  // refuse, and one that is not UTF-8 cannot be rendered: treat either like a failed detection.
  std::string reason = !detected                       ? detected.error().message
                       : detected->empty()             ? "the current context is empty"
                       : !text::IsValidUtf8(*detected) ? "the current context name is not UTF-8"
                                                       : "";
  if (reason.empty()) {
    out.Out("Detected cluster name: " + installer::Shown(*detected) + "\n");
    return *detected;
  }
  out.Out("Could not detect cluster name (" + installer::Shown(reason) +
          "), using: default-cluster\n");
  return "default-cluster";
}

}  // namespace app
