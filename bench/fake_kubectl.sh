#!/bin/sh
# A kubectl that answers at once and reports everything ready. It also notes the peak resident
# memory of the process that started it, so the benchmark can read the tool's own peak.
grep VmHWM "/proc/$PPID/status" | tr -s ' ' | cut -d' ' -f2 >>"$BENCH_DIR/hwm"
case "$*" in
  *numberReady*) printf '1 1 2 2 2' ;;
  *readyReplicas*) printf '1 1 1 1' ;;
  *current-context*) echo bench-cluster ;;
  *status.phase*) printf 'zdr-k8s-cluster-agent-x\tn1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\nzdr-k8s-agent-y\tn1\tzdr-k8s-agent\tRunning\t\tTrue\n' ;;
  *proxy/metrics*) printf '%s\n' 'otelcol_exporter_sent_metric_points{exporter="otlphttp"} 9' \
    'otelcol_exporter_sent_log_records{exporter="otlphttp"} 9' ;;
  *) echo ok ;;
esac
