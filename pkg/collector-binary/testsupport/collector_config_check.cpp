/*
 * Walks a parsed collector configuration beside a table of accepted keys and gathers what does not
 * fit as lines of text; a separate function checks references inside a container's env list.
 * Checker runs one pass after another, and each appends to the same fault vector, so the result
 * follows the order of the passes. The recursive key check also notes where a setting names an
 * extension, and a later pass resolves those notes. The environment pass ignores the table and
 * searches the configuration's scalar values.
 */
#include "testsupport/collector_config_check.hpp"

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <utility>

namespace testsupport {
namespace {

// Used only in the text of faults; nothing compares it with the table.
constexpr const char* kVersion = "0.113.0";

// The component kinds of a configuration, each with the word for one of them.
const std::pair<const char*, const char*> kKinds[] = {{"extensions", "extension"},
                                                      {"receivers", "receiver"},
                                                      {"processors", "processor"},
                                                      {"exporters", "exporter"}};

// "filelog/app" gives "filelog". Without a slash find returns npos, and substr then keeps the
// whole id.
std::string TypeOf(const std::string& id) { return id.substr(0, id.find('/')); }

bool Lists(const YAML::Node& list, const std::string& value) {
  if (!list.IsSequence()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](const YAML::Node& item) { return item.Scalar() == value; });
}

// Keeps references to both documents, so they must outlive it. Faults and extension uses are never
// cleared, so an instance is good for a single Faults call.
class Checker {
 public:
  Checker(const YAML::Node& config, const YAML::Node& keys) : config_(config), keys_(keys) {}

  std::vector<std::string> Faults(const YAML::Node& environment) {
    for (const auto& section : config_)
      if (!Lists(keys_["top"], section.first.Scalar()))
        Fault(section.first.Scalar(), "not a section of a collector configuration");
    for (const auto& [kind, one] : kKinds) Components(kind, one);
    if (config_["service"])
      Check(config_["service"], keys_["service"]["keys"], "service", "the service");
    ServiceExtensions();
    Pipelines();
    // Must follow Components and the check of the service, which fill extensionUses_; run earlier,
    // it would find nothing to resolve.
    ExtensionUses();
    Environment(config_, "", environment);
    return faults_;
  }

 private:
  void Fault(const std::string& path, const std::string& what) {
    faults_.push_back(path + ": " + what);
  }

  void Components(const char* kind, const char* one) {
    // A section that is absent or empty gives no iterations and so no fault.
    for (const auto& entry : config_[kind]) {
      const std::string id = entry.first.Scalar(), type = TypeOf(id);
      const std::string path = std::string(kind) + "::" + id;
      YAML::Node component = keys_["components"][kind][type];
      // The three outcomes exclude each other: keys are checked only for a known type whose module
      // is in the distribution, so an unknown component yields one fault and not one more for each
      // of its settings.
      if (!component) {
        Fault(path, std::string("no ") + one + " of type " + type +
                        " among the contrib distribution's components");
      } else if (!Lists(keys_["distribution"]["modules"], component["module"].Scalar())) {
        Fault(path,
              type + " (" + component["module"].Scalar() + ") is not in the contrib distribution");
      } else {
        Check(entry.second, component["keys"], path, type);
      }
    }
  }

  // Where key stands in tree: its own entry, one of the shared structs it embeds, or "*".
  std::optional<YAML::Node> Lookup(const YAML::Node& tree, const std::string& key) const {
    // "embeds" and "by type" are words of the table's own grammar, so a configuration key spelled
    // like them must not match here. An entry that is null still counts as found, because a node
    // is true when it is defined.
    if (key != "embeds" && key != "by type" && tree[key]) return tree[key];
    // The recursion tries "*" as well, so a wildcard in an embedded struct wins over entries of
    // the structs embedded after it and over this tree's own wildcard.
    for (const YAML::Node& name : tree["embeds"])
      if (auto found = Lookup(keys_["shared"][name.Scalar()]["keys"], key)) return found;
    if (tree["*"]) return tree["*"];
    return std::nullopt;
  }

  // The form of tree decides what value may be: null accepts anything, a scalar marks the name of
  // an extension, a sequence holds the form of the list's items, and a mapping holds the accepted
  // keys. path grows with the descent, while owner stays the same and only words the faults.
  void Check(const YAML::Node& value, const YAML::Node& tree, const std::string& path,
             const std::string& owner) {
    if (tree.IsNull()) return;
    if (tree.IsScalar()) {  // "extension"
      // Only recorded here; ExtensionUses judges it once the walks are done.
      extensionUses_.emplace_back(path, value.Scalar());
      return;
    }
    if (tree.IsSequence()) {
      // A key written without a value passes, as does a mapping without one below, so a component
      // with no settings is no fault.
      if (value.IsNull()) return;
      if (!value.IsSequence()) return Fault(path, "a list expected");
      for (std::size_t i = 0; i < value.size(); ++i)
        Check(value[i], tree[0], path + "[" + std::to_string(i) + "]", owner);
      return;
    }
    if (value.IsNull()) return;
    if (!value.IsMap()) return Fault(path, "a mapping expected");
    // The value's own type picks the tree, which then replaces this one entirely. Keys beside "by
    // type" are not consulted, so the chosen tree has to accept "type" too if it lists keys.
    if (YAML::Node types = tree["by type"]) {
      const std::string type = value["type"] ? value["type"].Scalar() : "";
      if (!types[type])
        return Fault(path + "::type",
                     "no operator type " + type + " in " + owner + " at " + kVersion);
      return Check(value, types[type], path, owner);
    }
    for (const auto& entry : value) {
      const std::string key = entry.first.Scalar();
      std::optional<YAML::Node> subtree = Lookup(tree, key);
      if (!subtree) {
        Fault(path + "::" + key, "not a key of " + owner + " at " + kVersion);
        // There is no subtree to hold the content against, so an unknown key is one fault whatever
        // lies beneath it.
        continue;
      }
      Check(entry.second, *subtree, path + "::" + key, owner);
    }
  }

  void ServiceExtensions() {
    for (const YAML::Node& id : config_["service"]["extensions"])
      if (!config_["extensions"][id.Scalar()])
        Fault("service::extensions", id.Scalar() + " is not defined under extensions");
  }

  void Pipelines() {
    static const std::set<std::string> kSignals = {"traces", "metrics", "logs"};
    for (const auto& pipeline : config_["service"]["pipelines"]) {
      // "traces/backend" is a pipeline of the signal "traces"; the path keeps the full id.
      const std::string id = pipeline.first.Scalar(), signal = TypeOf(id);
      const std::string path = "service::pipelines::" + id;
      if (!kSignals.count(signal)) Fault(path, "no signal " + signal);
      for (const char* kind : {"receivers", "processors", "exporters"})
        for (const YAML::Node& named : pipeline.second[kind]) {
          const std::string component = named.Scalar();
          // The full id has to be defined: "otlp/a" is not satisfied by "otlp". The table below is
          // asked by type alone.
          if (!config_[kind][component]) {
            Fault(path + "::" + kind, component + " is not defined under " + kind);
            continue;
          }
          YAML::Node known = keys_["components"][kind][TypeOf(component)];
          // An unknown type was already reported by Components and an unknown signal just above,
          // so neither gets a second fault here.
          if (known && kSignals.count(signal) && !Lists(known["signals"], signal))
            Fault(path + "::" + kind, TypeOf(component) + " takes no " + signal);
        }
    }
  }

  void ExtensionUses() {
    for (const auto& [path, id] : extensionUses_) {
      if (!config_["extensions"][id])
        Fault(path, "extension " + id + " is not defined");
      else if (!Lists(config_["service"]["extensions"], id))
        Fault(path, id + " is not listed in service::extensions");
    }
  }

  // Descends through lists and mappings to the scalars, searching values but not mapping keys. The
  // root's path is empty, so top-level names get no leading "::".
  void Environment(const YAML::Node& node, const std::string& path, const YAML::Node& environment) {
    if (node.IsScalar()) {
      // The closing brace must follow the name directly, so "${env:NAME:-x}" does not match and is
      // not reported.
      static const std::regex reference(R"(\$\{env:([A-Za-z_][A-Za-z0-9_]*)\})");
      const std::string& text = node.Scalar();
      for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
        const std::string name = (*it)[1];
        bool set = false;
        for (const YAML::Node& variable : environment)
          set = set || variable["name"].Scalar() == name;
        if (!set) Fault(path, "${env:" + name + "} is not set in the container's environment");
      }
    } else if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i)
        Environment(node[i], path + "[" + std::to_string(i) + "]", environment);
    } else if (node.IsMap()) {
      for (const auto& entry : node)
        Environment(entry.second, (path.empty() ? "" : path + "::") + entry.first.Scalar(),
                    environment);
    }
  }

  const YAML::Node& config_;
  const YAML::Node& keys_;
  std::vector<std::string> faults_;
  // The path where an extension is named, then the extension's id.
  std::vector<std::pair<std::string, std::string>> extensionUses_;
};

}  // namespace

std::vector<std::string> CollectorConfigFaults(const YAML::Node& config, const YAML::Node& keys,
                                               const YAML::Node& environment) {
  return Checker(config, keys).Faults(environment);
}

std::vector<std::string> EnvironmentOrderFaults(const YAML::Node& environment) {
  // The kubelet gives every container the API server's service variables.
  std::set<std::string> defined = {"KUBERNETES_SERVICE_HOST", "KUBERNETES_SERVICE_PORT",
                                   "KUBERNETES_SERVICE_PORT_HTTPS", "KUBERNETES_PORT"};
  std::vector<std::string> faults;
  for (const YAML::Node& variable : environment) {
    const std::string name = variable["name"].Scalar();
    const std::string value = variable["value"] ? variable["value"].Scalar() : "";
    // Stops one short of the end because each step looks at the next character; a final "$" is
    // plain text.
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
      if (value[i] != '$') continue;
      if (value[i + 1] == '$') {
        // Skips the second "$" so that it cannot open a reference: in "$$(A)" the scan goes on at
        // "(".
        ++i;
        continue;
      }
      const std::size_t close = value.find(')', i);
      if (value[i + 1] != '(' || close == std::string::npos) continue;
      const std::string referred = value.substr(i + 2, close - i - 2);
      if (!defined.count(referred))
        faults.push_back(name + ": $(" + referred + ") is not defined before it");
      i = close;
    }
    // Added only after its value was scanned, so a variable that refers to itself is a fault.
    // Variables without a literal value are added too, and later ones may refer to them.
    defined.insert(name);
  }
  return faults;
}

}  // namespace testsupport
