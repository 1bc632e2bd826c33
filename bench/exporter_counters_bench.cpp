// Reading the exporter counters from a 1 MiB metrics page of a collector.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "installer/kubernetes/exporter_counters.hpp"

namespace {

// Labels every series of a collector's own metrics carries.
constexpr const char* kCommon =
    R"(otel_scope_name="go.opentelemetry.io/collector/exporter/exporterhelper",service_instance_id="4f2e9c1d-8a7b-4c3e-9d2f-1b6a0e8c7d55",service_name="otelcol-contrib",service_version="0.113.0")";

void Family(std::string& page, const std::string& name, const char* type, const char* help) {
  page += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// A page shaped like a collector's: each family's HELP and TYPE, then its series; counters with
// "_total", histograms with their buckets, one exporter and one receiver per instance. Half the
// exporters send to the gateway (each series told apart by its pipeline), the others are debug
// exporters.
std::string Page(int instances) {
  std::string page;
  const char* counters[] = {"otelcol_exporter_sent_metric_points_total",
                            "otelcol_exporter_send_failed_metric_points_total",
                            "otelcol_exporter_sent_log_records_total",
                            "otelcol_exporter_send_failed_log_records_total",
                            "otelcol_exporter_enqueue_failed_metric_points_total"};
  for (const char* counter : counters) {
    Family(page, counter, "counter", "Number of items handled by the exporter.");
    for (int i = 0; i < instances; ++i)
      page += std::string(counter) + "{exporter=\"" + (i % 2 ? "debug" : "otlphttp") +
              "\",pipeline=\"" + std::to_string(i) + "\"," + kCommon + "} " +
              std::to_string(1000 + i) + "\n";
  }
  const std::pair<const char*, const char*> gauges[] = {
      {"otelcol_exporter_queue_size", "3"}, {"otelcol_exporter_queue_capacity", "1000"}};
  for (auto [gauge, value] : gauges) {
    Family(page, gauge, "gauge", "Fixed capacity or current size of the retry queue (in batches)");
    for (int i = 0; i < instances; ++i)
      for (const char* type : {"logs", "metrics"})
        page += std::string(gauge) + "{data_type=\"" + type +
                "\",exporter=\"otlphttp\",pipeline=\"" + std::to_string(i) + "\"," + kCommon +
                "} " + value + "\n";
  }
  Family(page, "otelcol_receiver_accepted_metric_points_total", "counter",
         "Number of metric points successfully pushed into the pipeline.");
  for (int i = 0; i < instances; ++i)
    page += "otelcol_receiver_accepted_metric_points_total{receiver=\"kubeletstats/" +
            std::to_string(i) + "\",transport=\"http\"," + kCommon + "} 1.234567e+06\n";
  Family(page, "otelcol_processor_batch_batch_send_size", "histogram",
         "Number of units in the batch");
  const char* bounds[] = {"10",   "25",   "50",   "75",    "100",   "250",  "500",
                          "750",  "1000", "2000", "3000",  "4000",  "5000", "6000",
                          "7000", "8000", "9000", "10000", "20000", "+Inf"};
  for (int i = 0; i < instances; ++i) {
    std::string labels = "processor=\"batch/" + std::to_string(i) +
                         "\",note=\"a \\\"quoted\\\" \\\\ value\"," + kCommon;
    for (const char* bound : bounds)
      page += "otelcol_processor_batch_batch_send_size_bucket{" + labels + ",le=\"" + bound +
              "\"} " + std::to_string(i) + "\n";
    page += "otelcol_processor_batch_batch_send_size_sum{" + labels + "} 5.5e3\n";
    page += "otelcol_processor_batch_batch_send_size_count{" + labels + "} 42\n";
  }
  return page;
}

// As many instances as fit in 1 MiB, the bound of a captured kubectl run.
std::string MiBPage() {
  const size_t perInstance = Page(2).size() - Page(1).size();
  int instances = static_cast<int>((1 << 20) / perInstance);
  while (Page(instances).size() > (1 << 20)) --instances;
  return Page(instances);
}

void BM_ReadExporterCounters(benchmark::State& state) {
  const std::string page = MiBPage();
  for (auto _ : state) {
    auto counters = installer::ReadExporterCounters(page);
    if (!counters || !counters->metricPointsSent || *counters->queueCapacity <= 0)
      state.SkipWithError("the page was not read");
    benchmark::DoNotOptimize(counters);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
  state.counters["page_KiB"] = static_cast<double>(page.size()) / 1024;
}
BENCHMARK(BM_ReadExporterCounters)->Unit(benchmark::kMillisecond);

}  // namespace
