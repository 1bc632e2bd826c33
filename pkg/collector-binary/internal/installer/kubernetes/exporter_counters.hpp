#pragma once

#include <optional>
#include <string_view>

#include "installer/common/os/error.hpp"

namespace installer {

// What a collector's own metrics say about its exporters to the gateway: each figure is the sum
// over every series whose `exporter` label starts with "otlphttp", and empty when no such series
// was read (a collector exposes a counter only once it has ended a batch, so empty is "nothing
// counted yet", not a failure).
struct ExporterCounters {
  std::optional<double> metricPointsSent;    // otelcol_exporter_sent_metric_points
  std::optional<double> metricPointsFailed;  // otelcol_exporter_send_failed_metric_points
  std::optional<double> logRecordsSent;      // otelcol_exporter_sent_log_records
  std::optional<double> logRecordsFailed;    // otelcol_exporter_send_failed_log_records
  std::optional<double> queueSize;           // otelcol_exporter_queue_size
  std::optional<double> queueCapacity;       // otelcol_exporter_queue_capacity
};

// Reads the Prometheus text exposition format (version 0.0.4) that a collector serves on its
// metrics port. The four counters are also read under their names with "_total", which newer
// collectors use; a collector exposes one form or the other, so when both appear for a counter
// the "_total" series alone are summed rather than counting each batch twice. A sample of NaN
// makes its figure present but adds nothing, so that one series cannot hide the others; +Inf and
// -Inf add as they are. Comments, blank lines and other metrics are passed over, and a line that
// is not a valid sample is skipped: one bad line never spoils the rest.
//
// Fails when not one valid sample of a collector's own metrics (a name beginning "otelcol_") was
// read, which tells an answer that is not a collector's metrics (an error page, an empty body)
// apart from a collector that has counted nothing yet.
Result<ExporterCounters> ReadExporterCounters(std::string_view exposition);

}  // namespace installer
