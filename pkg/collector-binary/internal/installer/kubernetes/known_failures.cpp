#include "installer/kubernetes/known_failures.hpp"

#include <utility>

namespace installer {
namespace {

// Rights come first: their lines also say "forbidden". The exporter's refusals need the word
// "exporter" or "Exporting" in the line, so the kubelet answering 401 or 403 to a scrape is not
// taken for the gateway refusing the token.
constexpr LogPattern kLogPatterns[] = {
    {R"(is forbidden: User "system:serviceaccount:)", "",
     "the agent lacks Kubernetes rights: re-run the install to restore its ClusterRole and "
     "binding"},
    {"no such host", "",
     "a name does not resolve: the kubelet is addressed by node name, or the gateway name is "
     "unknown to the cluster's DNS (give --gateway an IP address or a name the cluster resolves)"},
    {"x509|certificate", "",
     "TLS fails: the gateway's certificate is not trusted by the collector, or does not name the "
     "--gateway address"},
    {"401|Unauthorized|403|Forbidden", "exporter|Exporter|Exporting",
     "the gateway refuses the token: re-run with a valid --token, which rotates it"},
    {"connection refused|i/o timeout|context deadline exceeded", "",
     "the gateway does not answer: check the --gateway address and port, and that the nodes may "
     "reach it through firewalls and network policies"},
    {"error decoding|invalid configuration", "",
     "the collector refuses its configuration: re-run the install to restore the ConfigMap"},
};

constexpr ReasonHint kReasons[] = {
    {"OOMKilled",
     "the collector used more memory than its limit allows (a busy node or many logs): re-run the "
     "install with a higher limit, e.g. {memory-option} {memory-value}",
     false},
    {"CrashLoopBackOff",
     "the collector keeps stopping soon after it starts: {kubectl} logs -n zandrel-collector-agent "
     "{pod} -c {container} --previous shows why",
     false},
    {"Error",
     "the collector stopped with an error: {kubectl} logs -n zandrel-collector-agent {pod} -c "
     "{container} --previous shows why",
     false},
    {"ImagePullBackOff",
     "the node cannot pull {image}: check its access to the registry (proxy, mirror, pull "
     "secret), or pull from a mirror with --image-registry and --image-pull-secret",
     true},
    {"ErrImagePull",
     "the node cannot pull {image}: check its access to the registry (proxy, mirror, pull "
     "secret), or pull from a mirror with --image-registry and --image-pull-secret",
     true},
    {"InvalidImageName", "the image name is not valid: re-run the install", true},
    {"CreateContainerConfigError",
     "a Secret or ConfigMap the pod needs is missing or incomplete: re-run the install", true},
    {"CreateContainerError",
     "the container runtime cannot create the container: {kubectl} describe pod -n "
     "zandrel-collector-agent {pod} shows why",
     true},
    {"RunContainerError",
     "the container runtime cannot start the container (a host path or security setting of the "
     "node): {kubectl} describe pod -n zandrel-collector-agent {pod} shows why",
     true},
};

constexpr EventHint kEvents[] = {
    {"FailedCreate", "violates PodSecurity", kPodSecurityHint},
    // The admission plugin's own words; the class may have been removed since the pre-flight.
    {"FailedCreate", "no PriorityClass with name",
     "the priority class {reason} does not exist: give --priority-class an existing class, or "
     "--priority-class= for none"},
    // Clusters may allow the system priority classes only in kube-system.
    {"FailedCreate", "PriorityClass",
     "a ResourceQuota limits the pods of the agent's priority class in this namespace: give "
     "--priority-class another class, or --priority-class= for none"},
    {"FailedCreate", "exceeded quota",
     "a ResourceQuota of the namespace leaves no room for the agent's pods"},
    {"FailedCreate", "", "the agent's pods cannot be created: the message says why"},
    {"FailedScheduling", "Insufficient",
     "no node has enough free resources for the pod's requests: free some or add a node"},
    {"FailedScheduling", "", "no node accepts the pod: the message says which rule keeps it off"},
    {"FailedMount", "",
     "a volume of the pod cannot be mounted: a missing Secret or ConfigMap is restored by "
     "re-running the install"},
};

// Rights first: a webhook's denial may also say "forbidden".
constexpr RefusalHint kRefusals[] = {
    {"is forbidden: User", "you may not {verb} {resource}: run as a cluster administrator"},
    {"denied the request:|denied request:",
     "an admission policy of the cluster refuses the agent: {reason}"},
    {"field is immutable",
     "the installed agent differs in a field that cannot change: run --uninstall first"},
    {"strict decoding error",
     "the cluster does not know a field of the manifest (an older Kubernetes release): upgrade "
     "the cluster, or use a release of this tool made for it"},
};

}  // namespace

std::string FillHint(std::string_view hint, const HintFields& fields) {
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"{pod}", fields.pod},
      {"{container}", fields.container},
      {"{workload}", fields.workload},
      {"{kubectl}", fields.kubectl},
      {"{verb}", fields.verb},
      {"{resource}", fields.resource},
      {"{reason}", fields.reason},
      {"{image}", fields.image},
      {"{memory-option}", fields.memoryOption},
      {"{memory-value}", fields.memoryValue}};
  std::string filled;
  while (!hint.empty()) {
    size_t brace = hint.find('{');
    filled += hint.substr(0, brace);
    if (brace == std::string_view::npos) break;
    hint.remove_prefix(brace);
    size_t taken = 1;
    std::string_view put = "{";
    for (const auto& [placeholder, value] : placeholders)
      if (hint.starts_with(placeholder)) {
        taken = placeholder.size();
        put = value;
      }
    filled += put;
    hint.remove_prefix(taken);
  }
  return filled;
}

std::span<const RefusalHint> KnownRefusals() { return kRefusals; }
std::span<const LogPattern> KnownLogPatterns() { return kLogPatterns; }
std::span<const ReasonHint> KnownReasons() { return kReasons; }
std::span<const EventHint> KnownEvents() { return kEvents; }

}  // namespace installer
