#include "installer/kubernetes/installer.hpp"

namespace installer {

Result<void> KubernetesInstaller::waitForDaemonSet() { return {}; }

void KubernetesInstaller::showStatus() {}

}  // namespace installer
