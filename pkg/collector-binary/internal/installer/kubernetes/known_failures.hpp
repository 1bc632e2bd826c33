#pragma once

#include <span>
#include <string>
#include <string_view>

namespace installer {

// What the diagnosis knows about failing agents, as data: adding a case is adding a line in
// known_failures.cpp. Several needles are separated by "|"; a needle that begins or ends with a
// letter or digit only counts there as a whole word, so "401" does not match "12:00:01.401Z".
// Hints may name the pod ("{pod}"), its container ("{container}") and its workload
// ("{workload}", as daemonset/NAME or deployment/NAME), the image that cannot be pulled
// ("{image}") and the option and a value for a higher memory limit ("{memory-option}",
// "{memory-value}").

// A collector failure recognised in a log line: one of the needles and, when context is not
// empty, one of its words in the same line.
struct LogPattern {
  std::string_view needles;
  std::string_view context;
  std::string_view hint;
};

// The hint for a container that does not run, by its waiting or termination reason.
struct ReasonHint {
  std::string_view reason;
  std::string_view hint;
  bool showMessage;  // whether kubectl's message for the reason tells the operator anything
};

// The hint for a warning event, by its reason and, when needles is not empty, its message.
struct EventHint {
  std::string_view reason;
  std::string_view needles;
  std::string_view hint;
};

// The hint for a manifest the cluster refuses in a server-side dry run, by one of the needles in
// kubectl's message. Hints may name the refused verb ("{verb}") and resource ("{resource}") of
// a denial of rights, and the reason an admission policy gives ("{reason}").
struct RefusalHint {
  std::string_view needles;
  std::string_view hint;
};

// In order of precedence: the first line that fits wins.
std::span<const LogPattern> KnownLogPatterns();
std::span<const ReasonHint> KnownReasons();
std::span<const EventHint> KnownEvents();
std::span<const RefusalHint> KnownRefusals();

// What the server says when it cannot make a server-side dry run at all, as needles: the run
// is then no verdict on the manifest.
inline constexpr std::string_view kDryRunCannotRun =
    "does not support dry run|doesn't support dry run|dry run is not supported|DryRun alpha "
    "feature is disabled";

// The hint for pods the namespace's PodSecurity level refuses.
inline constexpr std::string_view kPodSecurityHint =
    "the namespace's PodSecurity level refuses the agent's host access: {kubectl} label namespace "
    "zandrel-collector-agent pod-security.kubernetes.io/enforce=privileged --overwrite";

// What a hint's placeholders stand for.
struct HintFields {
  std::string_view pod = "", container = "", workload = "";
  // How a printed kubectl command begins: the program and the run's kubeconfig and context.
  std::string_view kubectl = "kubectl";
  // What a refusal by the server names: the verb and resource refused, an admission's reason.
  std::string_view verb = "", resource = "", reason = "";
  // The image a pull failure names, the option of the container's memory limit and twice that
  // limit.
  std::string_view image = "", memoryOption = "", memoryValue = "";
};
// The hint with each placeholder replaced in one pass over it, so that a name holding a
// placeholder's text is put in as it is.
std::string FillHint(std::string_view hint, const HintFields& fields);

// The hint for a pod or container whose name Kubernetes would not allow: no command is suggested
// with it, since a name such as "--server=..." would become one of kubectl's options.
inline constexpr std::string_view kInvalidNameHint =
    "kubectl named a pod or container in a form Kubernetes does not allow: check that the "
    "kubeconfig points at the cluster meant";

// The hint for a reason missing from KnownReasons().
inline constexpr std::string_view kUnknownReasonHint =
    "the container does not run: {kubectl} describe pod -n zandrel-collector-agent {pod} shows why";

}  // namespace installer
