#pragma once

#include <string>

namespace testsupport {

// A collector's own metrics page with the given exporter counters of its otlphttp exporter, in
// the form the collector serves (help and type lines, a series per counter), and a queue of 1000
// holding none.
inline std::string MetricsPage(int pointsSent, int pointsFailed, int logsSent, int logsFailed) {
  auto series = [](const std::string& name, int value) {
    return "# HELP " + name + " Exporter counter.\n# TYPE " + name + " counter\n" + name +
           "{exporter=\"otlphttp\",service_instance_id=\"4f1d\"} " + std::to_string(value) + "\n";
  };
  return series("otelcol_exporter_sent_metric_points", pointsSent) +
         series("otelcol_exporter_send_failed_metric_points", pointsFailed) +
         series("otelcol_exporter_sent_log_records", logsSent) +
         series("otelcol_exporter_send_failed_log_records", logsFailed) +
         "otelcol_exporter_queue_size{exporter=\"otlphttp\"} 0\n"
         "otelcol_exporter_queue_capacity{exporter=\"otlphttp\"} 1000\n"
         "otelcol_process_uptime 12.5\n";
}

}  // namespace testsupport
