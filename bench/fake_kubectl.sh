#!/bin/sh
# A kubectl that answers at once and reports everything ready. It also notes the peak resident
# memory of the process that started it, so the benchmark can read the tool's own peak.
grep VmHWM "/proc/$PPID/status" | tr -s ' ' | cut -d' ' -f2 >>"$BENCH_DIR/hwm"
case "$*" in
  *numberReady*) printf '1 1 2 2 2' ;;
  *readyReplicas*) printf '1 1 1 1' ;;
  *current-context*) echo bench-cluster ;;
  *) echo ok ;;
esac
