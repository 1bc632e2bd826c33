#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace installer {

// The value of one of an object's labels or annotations; "" when it has none of that key.
using MetadataValue = std::function<std::string(std::string_view key)>;

// Who syncs an object from Git, read from its labels and annotations: "Argo CD application
// NAME", "Flux Kustomization NAME" or "Flux HelmRelease NAME", the name shown safely; "" when no
// GitOps tool owns it.
std::string GitOpsOwner(const MetadataValue& label, const MetadataValue& annotation);

// The error a deploy or an uninstall stops with over an agent a GitOps tool owns: changed
// here, the tool would change it back at its next sync.
std::string GitOpsStop(std::string_view owner);

}  // namespace installer
