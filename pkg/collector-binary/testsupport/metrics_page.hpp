#pragma once

#include <string>

namespace testsupport {

// A collector's own metrics page with the given exporter counters of its otlphttp exporter, in
// the form the collector serves (help and type lines, a series per counter), a queue of 1000
// holding none, and, unless they are below zero, the counters of its kubeletstats scrape, named
// and labelled as the collector's scraper helper reports them (metadata.yaml of
// receiver/scraperhelper, labels `receiver` and `scraper`).
inline std::string NodeMetricsPage(int pointsSent, int pointsFailed, int logsSent, int logsFailed,
                                   int scraped, int errored) {
  auto series = [](const std::string& name, int value) {
    return "# HELP " + name + " Exporter counter.\n# TYPE " + name + " counter\n" + name +
           "{exporter=\"otlphttp\",service_instance_id=\"4f1d\"} " + std::to_string(value) + "\n";
  };
  std::string page = series("otelcol_exporter_sent_metric_points", pointsSent) +
                     series("otelcol_exporter_send_failed_metric_points", pointsFailed) +
                     series("otelcol_exporter_sent_log_records", logsSent) +
                     series("otelcol_exporter_send_failed_log_records", logsFailed) +
                     "otelcol_exporter_queue_size{exporter=\"otlphttp\"} 0\n"
                     "otelcol_exporter_queue_capacity{exporter=\"otlphttp\"} 1000\n"
                     "otelcol_process_uptime 12.5\n";
  if (scraped >= 0)
    page +=
        "otelcol_scraper_scraped_metric_points_total{receiver=\"kubeletstats\",scraper="
        "\"kubeletstats\"} " +
        std::to_string(scraped) +
        "\notelcol_scraper_errored_metric_points_total{receiver=\"kubeletstats\",scraper="
        "\"kubeletstats\"} " +
        std::to_string(errored) + "\n";
  return page;
}

inline std::string MetricsPage(int pointsSent, int pointsFailed, int logsSent, int logsFailed) {
  return NodeMetricsPage(pointsSent, pointsFailed, logsSent, logsFailed, -1, -1);
}

}  // namespace testsupport
