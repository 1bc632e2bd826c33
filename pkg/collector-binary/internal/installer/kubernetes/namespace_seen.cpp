#include "installer/kubernetes/namespace_seen.hpp"

#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/strings.hpp"

namespace installer {

std::vector<std::string> NamespaceFieldsArgs() {
  return {"get",
          "namespace",
          kAgentNamespace,
          "--ignore-not-found",
          "-o",
          "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}"};
}

bool NamespaceSeen::Missing() const { return fields && text::TrimSpace(*fields).empty(); }

NamespaceSeen SeenNamespace(std::string_view printed) {
  std::string_view answer = text::TrimSpace(printed);
  if (answer.empty()) return {std::string(printed)};
  // Only the fields: a warning before them would not start with the name, one after them would
  // not leave the labels a JSON object (kubectl prints no line break after the fields).
  if (answer == kAgentNamespace) return {std::string(printed)};  // no labels
  const std::string prefix = std::string(kAgentNamespace) + "\t";
  if (!answer.starts_with(prefix)) return {};
  std::string_view labels = answer.substr(prefix.size());
  if (!labels.empty() && !ParseJson(labels).is_object()) return {};
  return {std::string(printed)};
}

}  // namespace installer
