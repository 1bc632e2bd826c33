#include "installer/kubernetes/signal_causes.hpp"

#include <algorithm>

#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/diagnosis.hpp"

namespace installer {
namespace {

// The collector's own words, as its release 0.113 logs them: the scrape controller's line for
// a scrape that failed, filelog's for a file it cannot open, and the fields the exporter's lines
// carry. Several needles are separated by "|"; one that begins or ends with a letter or digit
// only counts there as a whole word, so "403" does not match "10:00:15.403Z".
constexpr std::string_view kScrapeFailed = "Error scraping metrics";
constexpr std::string_view kKubeletReceiver = "kubeletstats";
constexpr std::string_view kFileReceiver = "filelog";
constexpr std::string_view kGatewayExporter = "\"name\": \"otlphttp\"";
constexpr std::string_view kLogsData = "\"data_type\": \"logs\"";
constexpr std::string_view kMetricsData = "\"data_type\": \"metrics\"";
constexpr std::string_view kDropped =
    "Permanent error|Dropping data|Rejecting data|not retryable|401|403|Unauthorized|Forbidden";
constexpr std::string_view kRetried =
    "Will retry|retrying|connection refused|i/o timeout|deadline exceeded|timeout";

struct ScrapeHint {
  std::string_view needles;
  std::string_view hint;  // "{node}" stands for the pod's node
  bool definite;
};

// Why a kubelet scrape fails outright, one line per cause; a port that does not answer may
// answer later, the others stay until the agent or the cluster is changed.
constexpr ScrapeHint kKubeletHints[] = {
    {"no such host",
     "the kubelet is addressed by node name and {node} does not resolve inside the cluster: "
     "re-run with --kubelet-address ip",
     true},
    {"connection refused|i/o timeout",
     "port 10250 of the node is not reachable from pods: a network policy or firewall", false},
    {"403|Forbidden", "the service account may not read nodes/stats", true},
    {"x509", "the kubelet's certificate is not accepted (x509)", true},
};
constexpr std::string_view kKubeletOtherHint = "the kubelet scrape fails: the line says why";
constexpr std::string_view kFileReadNeedles = "permission denied";
constexpr std::string_view kFileReadHint = "the collector's user may not read the node's log files";
constexpr std::string_view kDroppedHint = "the collector gave the data up: the line says why";
constexpr std::string_view kRetriedHint = "the collector retries sending: the line says why";
// The gateway's answer to a token it does not take, as the exporter's error carries it.
constexpr std::string_view kTokenRefused = "401|403|Unauthorized|Forbidden";
constexpr std::string_view kStatusCode = "Status Code ";
// The memory limiter's line when it starts refusing (internal/memorylimiter of release 0.113).
constexpr std::string_view kMemoryRefused = "Refusing data";
constexpr std::string_view kMemoryHint =
    "the memory limiter refuses data: raise the agent's memory (--agent-memory, "
    "--cluster-agent-memory)";

std::string FillNode(std::string_view hint, std::string_view node) {
  std::string filled(hint);
  if (size_t at = filled.find("{node}"); at != std::string::npos)
    filled.replace(at, 6, Shown(node));
  return filled;
}

Cause KubeletCause(std::string_view line, std::string_view node) {
  for (const ScrapeHint& known : kKubeletHints)
    if (auto end = FindWord(line, known.needles))
      return {ShownAround(line, *end), FillNode(known.hint, node), known.definite,
              "kubelet " + std::string(known.needles)};
  return {ShownAround(line, line.size()), std::string(kKubeletOtherHint), false, "kubelet"};
}

// The HTTP status the gateway answered, as the exporter's error gives it ("... responded with
// HTTP Status Code 401"); "" when the line names none.
std::string HttpStatus(std::string_view line) {
  size_t at = line.find(kStatusCode);
  if (at == std::string_view::npos) return "";
  std::string_view code = line.substr(at + kStatusCode.size(), 3);
  if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }))
    return "";
  return std::string(code);
}

// An exporter line with the hint of the known failure it shows, else the fall-back. A refused
// token names the status the gateway answered with.
Cause ExporterCause(std::string_view line, size_t matchEnd, std::string_view fallBack) {
  std::vector<LogMatch> known = MatchLog(line);
  if (known.empty())
    return {ShownAround(line, matchEnd), std::string(fallBack), false, std::string(fallBack)};
  Cause cause{known.front().line, std::string(known.front().hint), false,
              std::string(known.front().hint)};
  if (FindWord(line, kTokenRefused)) {
    cause.definite = true;
    if (std::string status = HttpStatus(line); !status.empty()) {
      const std::string named = "the gateway refuses the token";
      if (cause.hint.starts_with(named)) cause.hint.insert(named.size(), " (HTTP " + status + ")");
    }
  }
  return cause;
}

}  // namespace

AgentLog ReadAgentLog(std::string_view log, std::string_view node) {
  AgentLog found;
  while (!log.empty()) {
    std::string_view line = TakeLogLine(log);

    if (line.find(kScrapeFailed) != std::string_view::npos &&
        line.find(kKubeletReceiver) != std::string_view::npos) {
      found.kubeletScrape = KubeletCause(line, node);
      continue;
    }
    if (line.find(kFileReceiver) != std::string_view::npos)
      if (auto end = FindWord(line, kFileReadNeedles)) {
        found.fileRead =
            Cause{ShownAround(line, *end), std::string(kFileReadHint), true, "filelog"};
        continue;
      }
    if (auto end = FindWord(line, kMemoryRefused);
        end && line.find("Memory usage") != std::string_view::npos) {
      found.memoryRefused =
          Cause{ShownAround(line, *end), std::string(kMemoryHint), false, "memory_limiter"};
      continue;
    }
    if (line.find(kGatewayExporter) == std::string_view::npos) continue;
    const bool logs = line.find(kMetricsData) == std::string_view::npos;
    const bool metrics = line.find(kLogsData) == std::string_view::npos;
    if (auto end = FindWord(line, kDropped)) {
      Cause cause = ExporterCause(line, *end, kDroppedHint);
      if (metrics) found.metricsDropped = cause;
      if (logs) found.logsDropped = cause;
    } else if (auto end = FindWord(line, kRetried)) {
      Cause cause = ExporterCause(line, *end, kRetriedHint);
      if (metrics) found.metricsRetried = cause;
      if (logs) found.logsRetried = cause;
    }
  }
  return found;
}

std::optional<Cause> DefiniteCause(const AgentLog& log, bool metrics, bool nodeAgent,
                                   bool kubelet) {
  const std::optional<Cause>* candidates[] = {
      metrics ? (kubelet ? &log.kubeletScrape : nullptr) : (nodeAgent ? &log.fileRead : nullptr),
      metrics ? &log.metricsDropped : &log.logsDropped};
  for (const std::optional<Cause>* candidate : candidates)
    if (candidate && *candidate && (*candidate)->definite) return **candidate;
  return std::nullopt;
}

}  // namespace installer
