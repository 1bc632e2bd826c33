#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The one read of the agent's namespace a run makes before anything else talks to the server:
// its name, its labels and its annotations (JSON), separated by tabs; nothing when it does not
// exist.
std::vector<std::string> NamespaceFieldsArgs();

// What that read found, handed on so that no later step asks again.
struct NamespaceSeen {
  // What kubectl printed: "" when the namespace does not exist. Nothing when the read failed
  // (in a way later steps judge for themselves), or printed more than the fields: its standard
  // error comes in the same text, and a step that reads again shows kubectl's warnings as always.
  std::optional<std::string> fields;
  // The read said there is no such namespace, so nothing of the agent is installed.
  bool Missing() const;
  // Who syncs the namespace from Git, as GitOpsOwner says; "" when no one does or the read
  // gave no fields.
  std::string GitOpsOwner() const;
};

// The fields of a successful read, from what kubectl printed on both streams.
NamespaceSeen SeenNamespace(std::string_view printed);

}  // namespace installer
