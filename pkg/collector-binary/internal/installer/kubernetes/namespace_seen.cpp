#include "installer/kubernetes/namespace_seen.hpp"

#include "installer/common/json_parse.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/gitops_owner.hpp"
#include "installer/kubernetes/installer.hpp"
#include "text/strings.hpp"

namespace installer {

std::vector<std::string> NamespaceFieldsArgs() {
  return {"get",
          "namespace",
          kAgentNamespace,
          "--ignore-not-found",
          "-o",
          "jsonpath={.metadata.name}{\"\\t\"}{.metadata.labels}{\"\\t\"}{.metadata.annotations}"};
}

bool NamespaceSeen::Missing() const { return fields && text::TrimSpace(*fields).empty(); }

std::string NamespaceSeen::GitOpsOwner() const {
  if (!fields) return "";
  // JSON escapes a tab inside a string, so the tabs are the fields' own.
  const std::vector<std::string_view> parts = SplitTabs(text::TrimSpace(*fields), 3);
  const auto valueIn = [&](size_t part) {
    nlohmann::json map =
        part < parts.size() && !parts[part].empty() ? ParseJson(parts[part]) : nlohmann::json();
    return [map](std::string_view key) -> std::string {
      auto it = map.is_object() ? map.find(std::string(key)) : map.end();
      return map.is_object() && it != map.end() && it->is_string() ? it->get<std::string>() : "";
    };
  };
  return installer::GitOpsOwner(valueIn(1), valueIn(2));
}

NamespaceSeen SeenNamespace(std::string_view printed) {
  std::string_view answer = text::TrimSpace(printed);
  if (answer.empty()) return {std::string(printed)};
  // Only the fields: a warning before them would not start with the name, one after them would
  // not leave the labels and annotations JSON objects (kubectl prints no line break after the
  // fields).
  if (answer == kAgentNamespace) return {std::string(printed)};  // no labels
  const std::string prefix = std::string(kAgentNamespace) + "\t";
  if (!answer.starts_with(prefix)) return {};
  for (std::string_view map : SplitTabs(answer.substr(prefix.size()), 2))
    if (!map.empty() && !ParseJson(map).is_object()) return {};
  return {std::string(printed)};
}

}  // namespace installer
