#include "installer/kubernetes/failed_apply.hpp"

#include <algorithm>

#include "installer/kubernetes/installer.hpp"
#include "text/display.hpp"
#include "text/strings.hpp"

namespace installer {
namespace {

// The kinds a namespace may hold that an operator's own objects could be among: the
// namespace is removed only when every object of these is the agent's or the cluster's own.
constexpr const char* kNamespaceKinds =
    "pods,services,configmaps,secrets,serviceaccounts,persistentvolumeclaims,deployments,"
    "daemonsets,statefulsets,replicasets,jobs,cronjobs,roles,rolebindings";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// A value as the manifest writes it: without quotes and a trailing comment.
std::string ValueOf(std::string_view line) {
  line = line.substr(0, line.find(" #"));
  line = text::TrimSpace(line);
  if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
      line.back() == line.front())
    line = line.substr(1, line.size() - 2);
  return std::string(line);
}

bool ClusterWide(const ManifestObject& object) { return object.kind.starts_with("Cluster"); }

// "kind/name" as kubectl names an object with -o name, without the group: "clusterrole/x".
std::string NameOf(const ManifestObject& object) { return Lower(object.kind) + "/" + object.name; }

std::string WithoutGroup(std::string_view printed) {
  size_t slash = printed.find('/');
  if (slash == std::string_view::npos) return std::string(printed);
  std::string_view resource = printed.substr(0, slash);
  return std::string(resource.substr(0, resource.find('.'))) + std::string(printed.substr(slash));
}

// Whether the cluster itself makes such an object in a namespace, or a workload of the agent
// does: the root certificate's ConfigMap, the default service account and its token, the pods
// and replica sets of the agent's workloads.
bool MadeByTheCluster(std::string_view object) {
  if (object == "configmap/kube-root-ca.crt" || object == "serviceaccount/default" ||
      object.starts_with("secret/default-token-") ||
      object.starts_with(std::string("secret/") + kNodeAgentName + "-token-"))
    return true;
  for (std::string_view kind : {"pod/", "replicaset/"})
    for (std::string_view workload : {kNodeAgentName, kClusterAgentName})
      if (object.starts_with(std::string(kind) + std::string(workload) + "-")) return true;
  return false;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text::TrimSpace(text.substr(0, newline));
    if (!line.empty()) lines.emplace_back(line);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}

}  // namespace

std::vector<ManifestObject> ManifestObjects(std::string_view manifest) {
  std::vector<ManifestObject> objects;
  ManifestObject object;
  bool inMetadata = false;
  auto flush = [&] {
    if (!object.kind.empty() && !object.name.empty()) objects.push_back(object);
    object = {};
    inMetadata = false;
  };
  while (!manifest.empty()) {
    size_t newline = manifest.find('\n');
    std::string_view line = manifest.substr(0, newline);
    manifest.remove_prefix(newline == std::string_view::npos ? manifest.size() : newline + 1);
    if (line.starts_with("---")) {
      flush();
    } else if (line.starts_with("kind:")) {
      object.kind = ValueOf(line.substr(5));
    } else if (line.starts_with("metadata:")) {
      inMetadata = true;
    } else if (!line.starts_with(" ") && !line.starts_with("#")) {
      inMetadata = false;
    } else if (inMetadata && line.starts_with("  name:") && object.name.empty()) {
      object.name = ValueOf(line.substr(7));
    }
  }
  flush();
  return objects;
}

std::vector<ManifestObject> AbsentClusterObjects(CommandRunner& runner,
                                                 const std::vector<ManifestObject>& objects) {
  std::vector<std::string> args = {"get"};
  std::vector<ManifestObject> clusterWide;
  for (const ManifestObject& object : objects)
    if (ClusterWide(object)) {
      clusterWide.push_back(object);
      args.push_back(NameOf(object));
    }
  if (clusterWide.empty()) return {};
  args.insert(args.end(), {"--ignore-not-found", "-o", "name"});
  auto present = runner.RunCommand("kubectl", args);
  if (!present) return {};
  std::vector<std::string> found;
  for (const std::string& line : Lines(*present)) found.push_back(WithoutGroup(line));
  std::vector<ManifestObject> absent;
  for (const ManifestObject& object : clusterWide)
    if (std::ranges::find(found, NameOf(object)) == found.end()) absent.push_back(object);
  return absent;
}

void RemoveWhatThisRunMade(CommandRunner& runner, Output& out,
                           const std::vector<ManifestObject>& objects,
                           const std::vector<ManifestObject>& absentBefore) {
  out.Out("Removing what this run made...\n");
  std::vector<std::string> removed, left;
  const std::string theNamespace = std::string("namespace ") + kAgentNamespace;
  // Anything in the namespace that neither the manifest nor the cluster made may be an
  // operator's, put there in the moments since the namespace was made: it stays, and so does
  // the namespace.
  auto held =
      runner.RunListing("kubectl", {"get", kNamespaceKinds, "-n", kAgentNamespace, "-o", "name"});
  std::vector<std::string> foreign;
  if (held) {
    for (const std::string& line : Lines(*held)) {
      const std::string object = WithoutGroup(line);
      const bool ours = std::ranges::any_of(
          objects, [&](const ManifestObject& o) { return !ClusterWide(o) && NameOf(o) == object; });
      if (!ours && !MadeByTheCluster(object)) foreign.push_back(text::ShowSafely(line, 200));
    }
  }
  if (!held) {
    left.push_back(theNamespace + " (what it holds could not be read)");
  } else if (!foreign.empty()) {
    const size_t shown = std::min<size_t>(foreign.size(), 3);
    std::string named = Joined({foreign.begin(), foreign.begin() + static_cast<long>(shown)});
    if (foreign.size() > shown) named += ", ...";
    left.push_back(theNamespace + " (it holds what this run did not make: " + named + ")");
  } else if (runner
                 .RunCommandCombined("kubectl", {"delete", "namespace", kAgentNamespace,
                                                 "--ignore-not-found", "--wait=false"})
                 .ended) {
    removed.push_back(theNamespace);
  } else {
    left.push_back(theNamespace + " (its removal failed)");
  }
  for (const ManifestObject& object : objects) {
    if (!ClusterWide(object)) continue;
    const std::string named = Lower(object.kind) + " " + object.name;
    if (std::ranges::find(absentBefore, object) == absentBefore.end()) {
      left.push_back(named + " (there before this run)");
    } else if (runner
                   .RunCommandCombined("kubectl", {"delete", NameOf(object), "--ignore-not-found"})
                   .ended) {
      removed.push_back(named);
    } else {
      left.push_back(named + " (its removal failed)");
    }
  }
  if (!removed.empty()) out.Out("  Removed: " + Joined(removed) + "\n");
  if (!left.empty()) out.Out("  Left: " + Joined(left) + "\n");
}

std::string PartlyInstalled(const PrintedTarget& target) {
  return "may be partly installed; remove it with: zandrel-k8s-agent --uninstall" +
         TargetOptions(target);
}

}  // namespace installer
