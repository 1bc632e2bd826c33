/*
 * Checks the metrics reader by feeding it whole expositions as text and comparing what comes out.
 * The first test turns each result, figures or error, into one line through Describe, so that a
 * table of inputs and expected lines covers selection by label, summing, repeats, number forms and
 * broken lines. The second test compares the refusals and the uptime directly, because Describe
 * leaves them out. Neither test needs a collector or a cluster.
 */
#include "installer/kubernetes/exporter_counters.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace installer {
namespace {

// The six figures in one line, "-" for an empty one, or the error.
std::string Describe(const Result<ExporterCounters>& read) {
  // Error texts go through the same string as figures, so a case can expect either one, and a
  // changed message fails the table as a changed number does.
  if (!read) return "error: " + read.error().message;
  auto figure = [](const std::optional<double>& value) -> std::string {
    // An empty figure has to look different from a counted zero: "120/0" says that failures were
    // counted and came to none, "33/-" that no such series was read.
    if (!value) return "-";
    // Without a format or a precision, to_chars writes the shortest text that reads back as the
    // same double, at most 24 characters, so 32 bytes are enough. The text has no terminating
    // zero, which is why the string is built from both ends.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return std::string(buffer, end);
  };
  // The refusals and the uptime are not in this line. An exposition that holds nothing but an
  // uptime of 12.5 therefore reads as dashes throughout, which still differs from the error given
  // when no collector metric was found.
  return "points " + figure(read->metricPointsSent) + "/" + figure(read->metricPointsFailed) +
         " logs " + figure(read->logRecordsSent) + "/" + figure(read->logRecordsFailed) +
         " queue " + figure(read->queueSize) + "/" + figure(read->queueCapacity) + " kubelet " +
         figure(read->kubeletScraped) + "/" + figure(read->kubeletErrored);
}

// Selection comes before the strict checks in the reader, and several cases depend on that order.
// A NaN of exporter "otlphttp/c" or a doubled series of "debug" is dropped before it can fail the
// page, while the same fault in an "otlphttp" series is an error. A repeat is reported under the
// name of its second appearance, so the pair with and without "_total" names the "_total" one.
TEST(ExporterCountersTest, ReadsExpositions) {
  struct Case {
    const char* what;
    // Line ends are part of the input: most cases end each line with a newline, while the spacing
    // case mixes in carriage returns and leaves its last line open, whose 5 log records must still
    // be read.
    std::string exposition;
    // The exact text expected from Describe. Sums are worked out by hand: queue sizes 2 and 1 with
    // capacities of 1000 each give "queue 3/2000", and 1500, 0.25 and 0.25 points give "1500.5".
    const char* read;
  };
  // Values are chosen so that a wrong sum shows its cause. The exporter name case uses 1, 2, 4 up
  // to 64, so a result of 9 would mean that "OTLPHTTP" with its 8 was counted too. Among the
  // unreadable lines just 1 and 10 are valid, giving 11; the 10 stands last to show that reading
  // went on, and its data_type label keeps it from being a repeat of the first. The values "a" and
  // "a=" must stay two series beside "b", giving 4 + 5 + 1 = 10.
  const std::vector<Case> cases = {
      {"empty", "", "error: the answer holds none of the collector's own metrics"},
      {"not an exposition",
       "<html><body>502 Bad Gateway</body></html>\n"
       "# otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 5\n",
       "error: the answer holds none of the collector's own metrics"},
      {"other metrics only", "# TYPE go_goroutines gauge\ngo_goroutines 12\nprocess_open_fds 9\n",
       "error: the answer holds none of the collector's own metrics"},
      {"a collector that has counted nothing yet",
       "# HELP otelcol_process_uptime Uptime of the process\n"
       "# TYPE otelcol_process_uptime counter\n"
       "otelcol_process_uptime{service_instance_id=\"4f2e\",service_name=\"otelcol-contrib\"} "
       "12.5\n",
       "points -/- logs -/- queue -/- kubelet -/-"},
      {"names without _total, other exporters beside",
       "# HELP otelcol_exporter_sent_metric_points Number of metric points successfully sent.\n"
       "# TYPE otelcol_exporter_sent_metric_points counter\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",service_name=\"c\"} 120\n"
       "otelcol_exporter_sent_metric_points{exporter=\"debug\",service_name=\"c\"} 7000\n"
       "otelcol_exporter_send_failed_metric_points{exporter=\"otlphttp\",service_name=\"c\"} 0\n"
       "otelcol_exporter_sent_log_records{service_name=\"c\",exporter=\"otlphttp\"} 33\n"
       "otelcol_exporter_send_failed_log_records{exporter=\"otlp\"} 4\n"
       "otelcol_exporter_queue_size{exporter=\"otlphttp\",data_type=\"metrics\"} 2\n"
       "otelcol_exporter_queue_size{exporter=\"otlphttp\",data_type=\"logs\"} 1\n"
       "otelcol_exporter_queue_capacity{exporter=\"otlphttp\",data_type=\"metrics\"} 1000\n"
       "otelcol_exporter_queue_capacity{exporter=\"otlphttp\",data_type=\"logs\"} 1000\n"
       "otelcol_receiver_accepted_metric_points{receiver=\"kubeletstats\"} 9999\n",
       "points 120/0 logs 33/- queue 3/2000 kubelet -/-"},
      {"names with _total, the otlphttp exporter alone",
       "# TYPE otelcol_exporter_sent_metric_points_total counter\n"
       "otelcol_exporter_sent_metric_points_total{exporter=\"otlphttp\",otel_scope_name=\"go."
       "opentelemetry.io/collector/exporter/exporterhelper\",service_version=\"0.113.0\"} 40\n"
       "otelcol_exporter_sent_metric_points_total{exporter=\"otlphttp/backup\"} 2\n"
       "otelcol_exporter_sent_metric_points_total{exporter=\"otlp\"} 500\n"
       "otelcol_exporter_send_failed_metric_points_total{exporter=\"otlphttp/backup\"} 8\n"
       "otelcol_exporter_sent_log_records_total{exporter=\"otlphttp\"} 10\n"
       "otelcol_exporter_send_failed_log_records_total{exporter=\"otlphttp\"} 1\n"
       "otelcol_exporter_send_failed_log_records_total{exporter=\"otlphttp/backup\"} 2\n",
       "points 40/- logs 10/1 queue -/- kubelet -/-"},
      {"the same series under both names is a repeat, never a sum",
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 4\n"
       "otelcol_exporter_sent_metric_points_total{exporter=\"otlphttp\"} 5\n",
       "error: the agent's metrics page repeats a series: "
       "otelcol_exporter_sent_metric_points_total"},
      {"a repeat with its labels in another order",
       "otelcol_exporter_sent_log_records{exporter=\"otlphttp\",data_type=\"logs\"} 4\n"
       "otelcol_exporter_sent_log_records{data_type=\"logs\", exporter=\"otlphttp\"} 4\n",
       "error: the agent's metrics page repeats a series: otelcol_exporter_sent_log_records"},
      {"both names with other labels are two series",
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",data_type=\"a\"} 4\n"
       "otelcol_exporter_sent_metric_points_total{exporter=\"otlphttp\",data_type=\"b\"} 5\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",data_type=\"a=\"} 1\n",
       "points 10/- logs -/- queue -/- kubelet -/-"},
      {"a repeat of a series not counted does not matter",
       "otelcol_exporter_sent_metric_points{exporter=\"debug\"} 4\n"
       "otelcol_exporter_sent_metric_points{exporter=\"debug\"} 4\n"
       "otelcol_process_memory_rss 1\notelcol_process_memory_rss 2\n",
       "points -/- logs -/- queue -/- kubelet -/-"},
      {"the kubelet scrape beside other receivers",
       "otelcol_scraper_scraped_metric_points_total{receiver=\"kubeletstats\",scraper="
       "\"kubeletstats\"} 310\n"
       "otelcol_scraper_errored_metric_points_total{receiver=\"kubeletstats\",scraper="
       "\"kubeletstats\"} 0\n"
       "otelcol_scraper_scraped_metric_points_total{receiver=\"hostmetrics\",scraper=\"cpu\"} "
       "50\n"
       "otelcol_scraper_errored_metric_points{receiver=\"kubeletstatsx\"} 9\n",
       "points -/- logs -/- queue -/- kubelet 310/0"},
      {"exporter names: otlphttp exactly",
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 1\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttpx\"} 2\n"
       "otelcol_exporter_sent_metric_points{exporter=\"xotlphttp\"} 4\n"
       "otelcol_exporter_sent_metric_points{exporter=\"OTLPHTTP\"} 8\n"
       "otelcol_exporter_sent_metric_points{exporter=\"\"} 16\n"
       "otelcol_exporter_sent_metric_points{receiver=\"otlphttp\"} 32\n"
       "otelcol_exporter_sent_metric_points 64\n",
       "points 1/- logs -/- queue -/- kubelet -/-"},
      {"escaped label values",
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\\\\x\"} 1\n"
       "otelcol_exporter_sent_metric_points{exporter=\"\\\"otlphttp\"} 2\n"
       "otelcol_exporter_sent_metric_points{a=\"x\\\"} 9\", exporter=\"otlphttp\"} 4\n"
       "otelcol_exporter_sent_metric_points{a=\"1,b=\\\\\",exporter=\"otlphttp\\n\"} 8\n"
       "otelcol_exporter_sent_metric_points{a=\"\\\\\",exporter=\"otlp\"} 16\n",
       "points 4/- logs -/- queue -/- kubelet -/-"},
      {"numbers as the format writes them",
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 1.5e3\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",a=\"1\"} +2.5E-1\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",a=\"2\"} .25 1734688800000\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp/c\"} NaN\n"
       "otelcol_exporter_send_failed_metric_points{exporter=\"otlphttp\"} -0\n"
       "otelcol_exporter_send_failed_log_records{exporter=\"otlphttp\"} 7 -5\n"
       "otelcol_exporter_queue_capacity{exporter=\"otlphttp\"} 0x10\n",
       "points 1500.5/0 logs -/7 queue -/- kubelet -/-"},
      {"NaN is not a count", "otelcol_exporter_sent_log_records{exporter=\"otlphttp\"} NaN\n",
       "error: the agent's metrics page gives otelcol_exporter_sent_log_records as NaN, not a "
       "count"},
      {"nor an infinity", "otelcol_exporter_sent_metric_points_total{exporter=\"otlphttp\"} +Inf\n",
       "error: the agent's metrics page gives otelcol_exporter_sent_metric_points_total as +Inf, "
       "not a count"},
      {"nor a number below zero",
       "otelcol_scraper_errored_metric_points{receiver=\"kubeletstats\"} -3\n",
       "error: the agent's metrics page gives otelcol_scraper_errored_metric_points as -3, not a "
       "count"},
      {"spacing, trailing commas and line ends",
       "  otelcol_exporter_sent_metric_points { exporter = \"otlphttp\" , } \t 3 \r\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",b=\"\",}4\r\n"
       "otelcol_exporter_sent_metric_points{} 100\n"
       "\n  \t\n  # a comment\r\n#\n"
       "otelcol_exporter_sent_log_records\t{exporter=\"otlphttp\"}\t5",
       "points 7/- logs 5/- queue -/- kubelet -/-"},
      {"lines that cannot be read are skipped",
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 1\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\\t\"} 2\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp} 4\n"
       "otelcol_exporter_sent_metric_points{exporter=otlphttp} 8\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",exporter=\"x\"} 16\n"
       "otelcol_exporter_sent_metric_points{exporter=\"x\",exporter=\"otlphttp\"} 16\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\" a=\"b\"} 32\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"}\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 1,5\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 64 1.5\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 128 1 2\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 1e\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} ++1\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} 1x\n"
       "otelcol_exporter_sent_metric_points{1a=\"b\",exporter=\"otlphttp\"} 256\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"}} 512\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"\n"
       "otelcol_exporter_sent_metric_points-1 1024\n"
       "{exporter=\"otlphttp\"} 2048\n"
       "\x01\xff garbage\n"
       "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\",data_type=\"logs\"} 10\n",
       "points 11/- logs -/- queue -/- kubelet -/-"},
      {"an unreadable line is not enough to know the answer",
       "otelcol_process_uptime{service_name=\"c\" 12\n",
       "error: the answer holds none of the collector's own metrics"},
  };
  // Expected text is a char pointer compared with a std::string, so the contents are compared and
  // not the addresses. EXPECT lets the remaining cases run after a mismatch, and the case's
  // description tells which one failed.
  for (const Case& c : cases)
    EXPECT_EQ(Describe(ReadExporterCounters(c.exposition)), c.read) << c.what;
}

// The memory limiter's refusals, as processor/memorylimiterprocessor (release 0.113) labels them
// with its processor, other processors beside; and the process's uptime
// (service/internal/proctelemetry), with or without "_total".
TEST(ExporterCountersTest, ReadsTheMemoryLimitersRefusalsAndTheUptime) {
  struct Case {
    std::string exposition;
    // Optionals, so that a figure that was not read is told apart from one that is zero: the
    // second input has no refusals and must leave both empty.
    std::optional<double> points, logs, uptime;
  };
  // The first input puts a "batch" processor with 9 beside the memory limiter's 40, and 40 has to
  // come out, not 49. It also mixes a plain name with a "_total" one, which a page may do. The
  // second gives the uptime without any labels, which is enough because the uptime is not selected
  // by a label.
  for (const Case& c : std::vector<Case>{
           {"otelcol_processor_refused_metric_points{processor=\"memory_limiter\"} 40\n"
            "otelcol_processor_refused_metric_points{processor=\"batch\"} 9\n"
            "otelcol_processor_refused_log_records_total{processor=\"memory_limiter\"} 7\n"
            "otelcol_process_uptime{service_instance_id=\"4f1d\"} 3600.5\n",
            40, 7, 3600.5},
           {"otelcol_process_uptime_total 12\n", std::nullopt, std::nullopt, 12},
       }) {
    // The inputs carry no description, so the exposition itself is attached to a failure in this
    // round of the loop.
    SCOPED_TRACE(c.exposition);
    auto read = ReadExporterCounters(c.exposition);
    // ASSERT and not EXPECT, because the lines below dereference the result. A failed read ends
    // the whole test here, with the reader's message, and later inputs are not tried.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->refusedMetricPoints, c.points);
    EXPECT_EQ(read->refusedLogRecords, c.logs);
    // Exact comparison of doubles holds here: each figure comes from a single series added to
    // zero, and 3600.5 has an exact binary form.
    EXPECT_EQ(read->uptime, c.uptime);
  }
}

}  // namespace
}  // namespace installer
