#!/usr/bin/env bash
# Benchmarks: rendering, request encoding and reply decoding (Google Benchmark), and whole-process
# figures of the release binary: own CPU time and peak memory of a whole run against a kubectl
# that answers at once, and the start-up of --version beside a trivial C++ program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
"$root/scripts/install-deps.sh" build bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZKA_TESTS=OFF \
  -DZKA_BENCHMARKS=ON >/dev/null
cmake --build "$build" >/dev/null

tool="$build/pkg/collector-binary/zandrel-k8s-agent"
stats="$build/bench/zka_process_stats"
trivial="$build/bench/zka_trivial"

echo "== micro benchmarks (targets: rendering under 50 us, diagnosing a crash loop on 5,000 nodes under 100 ms,"
echo "   reading the exporter counters from a 1 MiB metrics page under 5 ms, redacting a 1 MiB answer under 10 ms)"
"$build/bench/zka_micro_bench" --benchmark_min_time=0.2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/tmp"
cp "$root/bench/fake_kubectl.sh" "$work/bin/kubectl"
export BENCH_DIR="$work"

echo
echo "== whole run against a kubectl that answers at once (targets: own CPU under 5 ms, peak RSS under 8 MiB)"
read -r cpu wall < <(env PATH="$work/bin:$PATH" HOME="$work/home" TMPDIR="$work/tmp" \
  "$stats" 50 "$tool" --gateway gw.example --ou u1 --cluster-name bench --token t0k3n)
peak_kib=$(sort -n "$work/hwm" | tail -n 1)
printf 'own CPU time (median of 50): %s ms   wall time: %s ms   peak RSS: %s KiB\n' "$cpu" "$wall" "$peak_kib"

echo
echo "== start-up of --version beside a trivial C++ program (target: at most 1.5 times)"
tool_cpu=() trivial_cpu=()
for round in 1 2 3 4 5; do
  read -r c _ < <("$stats" 100 "$tool" --version); tool_cpu+=("$c")
  read -r c _ < <("$stats" 100 "$trivial"); trivial_cpu+=("$c")
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
t=$(median "${tool_cpu[@]}") b=$(median "${trivial_cpu[@]}")
ratio=$(awk -v t="$t" -v b="$b" 'BEGIN { printf "%.2f", t / b }')
printf -- '--version: %s ms   trivial program: %s ms   ratio: %s\n' "$t" "$b" "$ratio"

echo
echo "== shared libraries a --version run loads"
LD_DEBUG=libs "$tool" --version 2>&1 >/dev/null | sed -n 's/.*calling init: //p' | sort -u
