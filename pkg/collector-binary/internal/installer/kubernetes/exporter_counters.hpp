#pragma once

#include <optional>
#include <string_view>

#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// What a collector's own metrics say about its exporter to the gateway and its kubelet scrape:
// each exporter figure is the sum over every series whose `exporter` label is exactly
// "otlphttp", each scrape figure over every series whose `receiver` label is "kubeletstats", each
// refusal over every series whose `processor` label is "memory_limiter", the uptime over every
// series, and
// empty when no such series was read (a collector exposes a counter only once it has counted
// something, so empty is "nothing counted yet", not a failure).
struct ExporterCounters {
  std::optional<double> metricPointsSent;    // otelcol_exporter_sent_metric_points
  std::optional<double> metricPointsFailed;  // otelcol_exporter_send_failed_metric_points
  std::optional<double> logRecordsSent;      // otelcol_exporter_sent_log_records
  std::optional<double> logRecordsFailed;    // otelcol_exporter_send_failed_log_records
  std::optional<double> queueSize;           // otelcol_exporter_queue_size
  std::optional<double> queueCapacity;       // otelcol_exporter_queue_capacity
  std::optional<double> kubeletScraped;      // otelcol_scraper_scraped_metric_points
  std::optional<double> kubeletErrored;      // otelcol_scraper_errored_metric_points
  // The memory limiter's refusals (processor "memory_limiter"), and the process's own uptime in
  // seconds, which starts again when the collector restarts.
  std::optional<double> refusedMetricPoints;  // otelcol_processor_refused_metric_points
  std::optional<double> refusedLogRecords;    // otelcol_processor_refused_log_records
  std::optional<double> uptime;               // otelcol_process_uptime
};

// Reads the Prometheus text exposition format (version 0.0.4) that a collector serves on its
// metrics port. The counters are also read under their names with "_total", which newer
// collectors use. Comments, blank lines and other metrics are passed over, and a line that is
// not a valid sample is skipped: one bad line never spoils the rest.
//
// Fails when not one valid sample of a collector's own metrics (a name beginning "otelcol_") was
// read, which tells an answer that is not a collector's metrics (an error page, an empty body)
// apart from a collector that has counted nothing yet. Fails as well when a series read appears
// twice (the same name, "_total" aside, and the same labels), or holds a value that is not a
// finite number of zero or more: such a page cannot be summed into a verdict, and a guess could
// call a failing agent sending.
Result<ExporterCounters> ReadExporterCounters(std::string_view exposition);

}  // namespace installer
