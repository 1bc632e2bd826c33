#include "installer/common/kubeconfig.hpp"

#include "installer/common/os/files.hpp"

namespace installer {

std::string kubeconfigOverride;

std::vector<std::string> DefaultKubeconfigFallbacks() {
  return {"/etc/kubernetes/admin.conf", "/root/.kube/config"};
}

std::string findKubeconfig(const Environment& env, Output& out,
                           const std::vector<std::string>& fallbacks) {
  if (!kubeconfigOverride.empty() && FileExists(kubeconfigOverride)) return kubeconfigOverride;

  // Taken as one path: a colon-separated list does not exist as a file and falls through.
  if (std::string kubeconfig = env.Get("KUBECONFIG"); !kubeconfig.empty() && FileExists(kubeconfig))
    return kubeconfig;

  // Under sudo, HOME is root's: look for the invoking user's own file first.
  if (std::string sudoUser = env.Get("SUDO_USER"); !sudoUser.empty()) {
    std::vector<std::string> candidates;
    if (std::string sudoHome = env.Get("SUDO_HOME"); !sudoHome.empty())
      candidates.push_back(sudoHome + "/.kube/config");
    candidates.push_back("/home/" + sudoUser + "/.kube/config");
    for (const std::string& path : candidates) {
      if (FileExists(path)) {
        out.Err("[INFO] Using kubeconfig from sudo user: " + path + "\n");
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
