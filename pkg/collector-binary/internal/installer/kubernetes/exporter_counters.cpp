#include "installer/kubernetes/exporter_counters.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace installer {
namespace {

enum Figure { kPointsSent, kPointsFailed, kLogsSent, kLogsFailed, kQueueSize, kQueueCapacity };

struct Wanted {
  std::string_view name;
  Figure figure;
  bool total;  // the name with "_total"
};

constexpr Wanted kWanted[] = {
    {"otelcol_exporter_sent_metric_points", kPointsSent, false},
    {"otelcol_exporter_sent_metric_points_total", kPointsSent, true},
    {"otelcol_exporter_send_failed_metric_points", kPointsFailed, false},
    {"otelcol_exporter_send_failed_metric_points_total", kPointsFailed, true},
    {"otelcol_exporter_sent_log_records", kLogsSent, false},
    {"otelcol_exporter_sent_log_records_total", kLogsSent, true},
    {"otelcol_exporter_send_failed_log_records", kLogsFailed, false},
    {"otelcol_exporter_send_failed_log_records_total", kLogsFailed, true},
    {"otelcol_exporter_queue_size", kQueueSize, false},
    {"otelcol_exporter_queue_capacity", kQueueCapacity, false},
};

constexpr std::string_view kCollectorPrefix = "otelcol_";
constexpr std::string_view kExporterLabel = "exporter";
constexpr std::string_view kExporterPrefix = "otlphttp";

const Wanted* FindWanted(std::string_view name) {
  if (!name.starts_with("otelcol_exporter_")) return nullptr;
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
  bool otlphttp = false;  // the exporter label starts with "otlphttp"
  double value = 0;
};

// One sample line: name, optional labels in braces, value, optional timestamp, separated by
// blanks and tabs. The exporter label is decoded only when wantExporter is set. Scratch space
// is passed in so that a long exposition does not allocate per line.
bool ReadSample(std::string_view line, bool wantExporter, std::string& exporter,
                std::vector<std::string_view>& labelNames, Sample& sample) {
  SkipBlanks(line);
  sample.name = TakeName(line, true);
  if (sample.name.empty()) return false;
  sample.otlphttp = false;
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
      bool isExporter = wantExporter && label == kExporterLabel;
      if (!TakeLabelValue(line, isExporter ? &exporter : nullptr)) return false;
      if (isExporter) sample.otlphttp = exporter.starts_with(kExporterPrefix);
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
  if (!ParseValue(TakeToken(line), sample.value)) return false;
  SkipBlanks(line);
  if (!line.empty() && !IsTimestamp(TakeToken(line))) return false;
  SkipBlanks(line);
  return line.empty();
}

struct Sum {
  bool seen = false;
  double value = 0;
};

}  // namespace

Result<ExporterCounters> ReadExporterCounters(std::string_view exposition) {
  Sum sums[kQueueCapacity + 1][2];
  bool collectorSeen = false;
  std::string exporter;
  std::vector<std::string_view> labelNames;
  Sample sample;
  while (!exposition.empty()) {
    size_t end = exposition.find('\n');
    std::string_view line = exposition.substr(0, end);
    exposition.remove_prefix(end == std::string_view::npos ? exposition.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Only the wanted metrics need reading in full; of the collector's other metrics, one
    // valid sample is enough to know what answered.
    std::string_view start = line;
    SkipBlanks(start);
    const Wanted* wanted = FindWanted(start.substr(0, start.find_first_of(" \t{")));
    if (!wanted && (collectorSeen || !start.starts_with(kCollectorPrefix))) continue;
    if (!ReadSample(line, wanted != nullptr, exporter, labelNames, sample)) continue;
    collectorSeen = true;
    if (!wanted || !sample.otlphttp) continue;
    Sum& sum = sums[wanted->figure][wanted->total];
    sum.seen = true;
    if (!std::isnan(sample.value)) sum.value += sample.value;
  }
  if (!collectorSeen) return Fail("the answer holds none of the collector's own metrics");

  auto figure = [&sums](Figure which) -> std::optional<double> {
    for (const Sum& sum : {sums[which][1], sums[which][0]})
      if (sum.seen) return sum.value;
    return std::nullopt;
  };
  return ExporterCounters{
      .metricPointsSent = figure(kPointsSent),
      .metricPointsFailed = figure(kPointsFailed),
      .logRecordsSent = figure(kLogsSent),
      .logRecordsFailed = figure(kLogsFailed),
      .queueSize = figure(kQueueSize),
      .queueCapacity = figure(kQueueCapacity),
  };
}

}  // namespace installer
