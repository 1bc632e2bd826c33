#include "installer/kubernetes/exporter_counters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/kubernetes/cluster_text.hpp"

namespace installer {
namespace {

enum Figure {
  kPointsSent,
  kPointsFailed,
  kLogsSent,
  kLogsFailed,
  kQueueSize,
  kQueueCapacity,
  kScraped,
  kErrored,
  kRefusedPoints,
  kRefusedLogs,
  kUptime,
  kFigures
};

struct Wanted {
  std::string_view name;
  Figure figure;
};

constexpr Wanted kWanted[] = {
    {"otelcol_exporter_sent_metric_points", kPointsSent},
    {"otelcol_exporter_sent_metric_points_total", kPointsSent},
    {"otelcol_exporter_send_failed_metric_points", kPointsFailed},
    {"otelcol_exporter_send_failed_metric_points_total", kPointsFailed},
    {"otelcol_exporter_sent_log_records", kLogsSent},
    {"otelcol_exporter_sent_log_records_total", kLogsSent},
    {"otelcol_exporter_send_failed_log_records", kLogsFailed},
    {"otelcol_exporter_send_failed_log_records_total", kLogsFailed},
    {"otelcol_exporter_queue_size", kQueueSize},
    {"otelcol_exporter_queue_capacity", kQueueCapacity},
    {"otelcol_scraper_scraped_metric_points", kScraped},
    {"otelcol_scraper_scraped_metric_points_total", kScraped},
    {"otelcol_scraper_errored_metric_points", kErrored},
    {"otelcol_scraper_errored_metric_points_total", kErrored},
    // The memory limiter's, as processor/memorylimiterprocessor of release 0.113 documents them
    // (documentation.md), and the service's process uptime (service/internal/proctelemetry).
    {"otelcol_processor_refused_metric_points", kRefusedPoints},
    {"otelcol_processor_refused_metric_points_total", kRefusedPoints},
    {"otelcol_processor_refused_log_records", kRefusedLogs},
    {"otelcol_processor_refused_log_records_total", kRefusedLogs},
    {"otelcol_process_uptime", kUptime},
    {"otelcol_process_uptime_total", kUptime},
};

constexpr std::string_view kCollectorPrefix = "otelcol_";
// The exporter to the gateway, by the exact name the manifest gives it, and the one receiver
// whose scrape the check shows.
constexpr std::string_view kExporterLabel = "exporter";
constexpr std::string_view kExporterName = "otlphttp";
constexpr std::string_view kReceiverLabel = "receiver";
constexpr std::string_view kReceiverName = "kubeletstats";
constexpr std::string_view kProcessorLabel = "processor";
constexpr std::string_view kProcessorName = "memory_limiter";

bool IsScrape(Figure figure) { return figure == kScraped || figure == kErrored; }
bool IsRefusal(Figure figure) { return figure == kRefusedPoints || figure == kRefusedLogs; }

const Wanted* FindWanted(std::string_view name) {
  if (!name.starts_with("otelcol_exporter_") && !name.starts_with("otelcol_scraper_") &&
      !name.starts_with("otelcol_processor_refused_") && !name.starts_with("otelcol_process_up"))
    return nullptr;
  for (const Wanted& wanted : kWanted)
    if (wanted.name == name) return &wanted;
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
}

// A metric name may hold colons, a label name may not; "" when rest does not begin with one.
std::string_view TakeName(std::string_view& rest, bool metric) {
  auto fits = [metric](char c, bool first) {
    return IsLetter(c) || (metric && c == ':') || (!first && IsDigit(c));
  };
  size_t size = 0;
  while (size < rest.size() && fits(rest[size], size == 0)) ++size;
  std::string_view name = rest.substr(0, size);
  rest.remove_prefix(size);
  return name;
}

// Up to the next blank or the end of the line.
std::string_view TakeToken(std::string_view& rest) {
  size_t size = 0;
  while (size < rest.size() && !IsBlank(rest[size])) ++size;
  std::string_view token = rest.substr(0, size);
  rest.remove_prefix(size);
  return token;
}

// A double-quoted label value whose only escapes are \\, \" and \n; decoded into decoded when it
// is given. False when the value is not closed or holds another escape.
bool TakeLabelValue(std::string_view& rest, std::string* decoded) {
  if (rest.empty() || rest.front() != '"') return false;
  if (decoded) decoded->clear();
  for (size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == rest.size()) return false;
      switch (rest[i]) {
        case '\\':
        case '"':
          c = rest[i];
          break;
        case 'n':
          c = '\n';
          break;
        default:
          return false;
      }
    }
    if (decoded) decoded->push_back(c);
  }
  return false;
}

// A float as the format writes it: decimal with an optional sign and exponent, or NaN, Inf or
// Infinity in any case with an optional sign.
bool ParseValue(std::string_view token, double& value) {
  if (token.size() > 1 && token.front() == '+' && token[1] != '-' && token[1] != '+')
    token.remove_prefix(1);
  const char* end = token.data() + token.size();
  auto [stop, error] = std::from_chars(token.data(), end, value, std::chars_format::general);
  return error == std::errc() && stop == end;
}

// Milliseconds since the epoch: an integer with an optional sign.
bool IsTimestamp(std::string_view token) {
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) token.remove_prefix(1);
  if (token.empty()) return false;
  for (char c : token)
    if (!IsDigit(c)) return false;
  return true;
}

struct Sample {
  std::string_view name;
  std::string_view value;  // as written
  double number = 0;
  // Every label, decoded, sorted by name: filled only when the labels are wanted.
  std::vector<std::pair<std::string_view, std::string>> labels;
};

// One sample line: name, optional labels in braces, value, optional timestamp, separated by
// blanks and tabs. The labels are decoded only when wantLabels is set; their scratch space is
// reused from line to line, so that a long exposition does not allocate per line.
bool ReadSample(std::string_view line, bool wantLabels, std::vector<std::string_view>& labelNames,
                Sample& sample) {
  SkipBlanks(line);
  sample.name = TakeName(line, true);
  if (sample.name.empty()) return false;
  size_t decoded = 0;
  bool blankAfterName = !line.empty() && IsBlank(line.front());
  SkipBlanks(line);
  if (!line.empty() && line.front() == '{') {
    line.remove_prefix(1);
    labelNames.clear();
    for (;;) {
      SkipBlanks(line);
      if (!line.empty() && line.front() == '}') break;
      std::string_view label = TakeName(line, false);
      if (label.empty()) return false;
      for (std::string_view seen : labelNames)
        if (seen == label) return false;
      labelNames.push_back(label);
      SkipBlanks(line);
      if (line.empty() || line.front() != '=') return false;
      line.remove_prefix(1);
      SkipBlanks(line);
      std::string* value = nullptr;
      if (wantLabels) {
        if (decoded == sample.labels.size()) sample.labels.emplace_back();
        sample.labels[decoded].first = label;
        value = &sample.labels[decoded++].second;
      }
      if (!TakeLabelValue(line, value)) return false;
      SkipBlanks(line);
      if (!line.empty() && line.front() == ',') {
        line.remove_prefix(1);
        continue;
      }
      if (line.empty() || line.front() != '}') return false;
      break;
    }
    line.remove_prefix(1);
    SkipBlanks(line);
  } else if (!blankAfterName) {
    return false;
  }
  sample.labels.resize(decoded);
  sample.value = TakeToken(line);
  if (!ParseValue(sample.value, sample.number)) return false;
  SkipBlanks(line);
  if (!line.empty() && !IsTimestamp(TakeToken(line))) return false;
  SkipBlanks(line);
  if (!line.empty()) return false;
  std::sort(sample.labels.begin(), sample.labels.end());
  return true;
}

const std::string* Label(const Sample& sample, std::string_view name) {
  for (const auto& [label, value] : sample.labels)
    if (label == name) return &value;
  return nullptr;
}

// Whether a wanted series is about the exporter to the gateway, the kubelet scrape, the memory
// limiter or the process.
bool Counts(const Sample& sample, Figure figure) {
  if (figure == kUptime) return true;
  const auto [label, name] = IsScrape(figure)    ? std::pair(kReceiverLabel, kReceiverName)
                             : IsRefusal(figure) ? std::pair(kProcessorLabel, kProcessorName)
                                                 : std::pair(kExporterLabel, kExporterName);
  const std::string* value = Label(sample, label);
  return value && *value == name;
}

// What makes a series the same series: its figure (so a name with and without "_total" is one)
// and its labels, each name and value told apart by bytes a decoded value may hold but a name
// may not.
std::string SeriesKey(Figure figure, const Sample& sample) {
  std::string key(1, static_cast<char>('a' + figure));
  for (const auto& [label, value] : sample.labels) key.append(label).push_back('=');
  for (const auto& [label, value] : sample.labels)
    key.append(std::to_string(value.size())).append(":").append(value);
  return key;
}

struct Sum {
  bool seen = false;
  double value = 0;
};

}  // namespace

Result<ExporterCounters> ReadExporterCounters(std::string_view exposition) {
  Sum sums[kFigures];
  bool collectorSeen = false;
  std::vector<std::string_view> labelNames;
  std::set<std::string> series;
  Sample sample;
  while (!exposition.empty()) {
    std::string_view line = TakeLogLine(exposition);

    // Only the wanted metrics need reading in full; of the collector's other metrics, one
    // valid sample is enough to know what answered.
    std::string_view start = line;
    SkipBlanks(start);
    const Wanted* wanted = FindWanted(start.substr(0, start.find_first_of(" \t{")));
    if (!wanted && (collectorSeen || !start.starts_with(kCollectorPrefix))) continue;
    if (!ReadSample(line, wanted != nullptr, labelNames, sample)) continue;
    collectorSeen = true;
    if (!wanted || !Counts(sample, wanted->figure)) continue;
    if (!series.insert(SeriesKey(wanted->figure, sample)).second)
      return Fail("the agent's metrics page repeats a series: " + std::string(sample.name));
    if (!std::isfinite(sample.number) || sample.number < 0)
      return Fail("the agent's metrics page gives " + std::string(sample.name) + " as " +
                  std::string(sample.value) + ", not a count");
    Sum& sum = sums[wanted->figure];
    sum.seen = true;
    sum.value += sample.number;
  }
  if (!collectorSeen) return Fail("the answer holds none of the collector's own metrics");

  auto figure = [&sums](Figure which) -> std::optional<double> {
    if (sums[which].seen) return sums[which].value;
    return std::nullopt;
  };
  return ExporterCounters{
      .metricPointsSent = figure(kPointsSent),
      .metricPointsFailed = figure(kPointsFailed),
      .logRecordsSent = figure(kLogsSent),
      .logRecordsFailed = figure(kLogsFailed),
      .queueSize = figure(kQueueSize),
      .queueCapacity = figure(kQueueCapacity),
      .kubeletScraped = figure(kScraped),
      .kubeletErrored = figure(kErrored),
      .refusedMetricPoints = figure(kRefusedPoints),
      .refusedLogRecords = figure(kRefusedLogs),
      .uptime = figure(kUptime),
  };
}

}  // namespace installer
