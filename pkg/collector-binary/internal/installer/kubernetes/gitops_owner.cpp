/*
 * Finds the GitOps tool that syncs an object by trying its known labels and annotation in a fixed
 * order, and words the message that names that owner.
 */
#include "installer/kubernetes/gitops_owner.hpp"

#include "text/display.hpp"

namespace installer {

// The first non-empty marker wins, so Argo CD's go before Flux's. A tracking id
// "shop:apps/Deployment:web/front" gives "Argo CD application shop"; an id without a colon is
// taken whole, since substr then gets npos.
std::string GitOpsOwner(const MetadataValue& label, const MetadataValue& annotation) {
  const auto owner = [](std::string_view what, std::string_view name) {
    return std::string(what) + " " + text::ShowSafely(name, 100);
  };
  if (std::string app = label("argocd.argoproj.io/instance"); !app.empty())
    return owner("Argo CD application", app);
  // Argo CD's tracking by annotation: "APP:GROUP/KIND:NAMESPACE/NAME", the application first.
  if (std::string id = annotation("argocd.argoproj.io/tracking-id"); !id.empty())
    return owner("Argo CD application", id.substr(0, id.find(':')));
  if (std::string name = label("kustomize.toolkit.fluxcd.io/name"); !name.empty())
    return owner("Flux Kustomization", name);
  if (std::string name = label("helm.toolkit.fluxcd.io/name"); !name.empty())
    return owner("Flux HelmRelease", name);
  return "";
}

std::string GitOpsStop(std::string_view owner) {
  return "the agent is managed by GitOps (" + std::string(owner) + "): change it in Git";
}

}  // namespace installer
