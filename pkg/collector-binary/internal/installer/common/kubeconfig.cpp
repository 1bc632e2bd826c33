#include "installer/common/kubeconfig.hpp"

#include <algorithm>

#include "installer/common/os_names.hpp"
#include "installer/common/screen_lines.hpp"
#include "os/files.hpp"
#include "text/go_quote.hpp"

namespace installer {

std::vector<std::string> DefaultKubeconfigFallbacks() {
  return {"/etc/kubernetes/admin.conf", "/root/.kube/config"};
}

namespace {

// KUBECONFIG as kubectl reads it: one path, or a colon-separated list of which the entries that
// exist are merged.
bool AnyKubeconfigExists(const std::string& value) {
  if (FileExists(value)) return true;
  for (size_t start = 0; start <= value.size();) {
    size_t end = std::min(value.find(':', start), value.size());
    if (end > start && FileExists(value.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<void> CheckNamedKubeconfig(const Environment& env, const std::string& override) {
  if (!override.empty()) {
    // kubectl itself ignores KUBECONFIG when given a file, so it is not looked at here either.
    if (FileExists(override)) return {};
    return Fail("kubeconfig " + text::GoQuote(override) + " does not exist");
  }
  std::string kubeconfig = env.Get("KUBECONFIG");
  if (kubeconfig.empty() || AnyKubeconfigExists(kubeconfig)) return {};
  return Fail("KUBECONFIG " + text::GoQuote(kubeconfig) + " names no existing file");
}

std::string findKubeconfig(const Environment& env, Output& out, const std::string& override,
                           const std::vector<std::string>& fallbacks) {
  // The files the operator named are never traded for another one, even should they vanish
  // during the run (they were checked before the first kubectl run): kubectl then fails on them.
  if (!override.empty()) return override;
  if (std::string kubeconfig = env.Get("KUBECONFIG"); !kubeconfig.empty()) return kubeconfig;

  // Under sudo, HOME is root's: look for the invoking user's own file first.
  if (std::string sudoUser = env.Get("SUDO_USER"); !sudoUser.empty()) {
    std::vector<std::string> candidates;
    if (std::string sudoHome = env.Get("SUDO_HOME"); !sudoHome.empty())
      candidates.push_back(sudoHome + "/.kube/config");
    candidates.push_back("/home/" + sudoUser + "/.kube/config");
    for (const std::string& path : candidates) {
      if (FileExists(path)) {
        out.Err(ScreenLines("[INFO] Using kubeconfig from sudo user: " + path + "\n"));
        return path;
      }
    }
  }

  if (std::string home = env.Get("HOME"); !home.empty() && FileExists(home + "/.kube/config"))
    return home + "/.kube/config";

  for (const std::string& path : fallbacks)
    if (FileExists(path)) return path;
  return "";
}

}  // namespace installer
