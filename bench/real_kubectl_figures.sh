#!/usr/bin/env bash
# Wall-time and cost figures of the tool with the real kubectl against the test API server
# (pkg/collector-binary/testsupport/kube_api_server.py) on 127.0.0.1, with the tool's real sleeps.
# Not part of the test suite. Build the release binary first:
#   cmake --preset release && cmake --build --preset release
#   bench/real_kubectl_figures.sh [RUNS]
# Prints, per figure, the median of RUNS runs (default 3):
#   - the pre-flight's added wall time on a first install and on a re-install (--skip-preflight);
#   - the data check's added wall time on a healthy deploy (--skip-data-check);
#   - the time from "Manifests applied successfully" to the crash loop's early verdict;
#   - at 5,000 nodes (40 images each, 5,000 crash-looping agent pods, 2,000 warning events):
#     --status's own CPU time (user+sys of the tool's process alone), its peak resident memory,
#     and the bytes of kubectl's answers the tool read.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$root/build/release/pkg/collector-binary/zandrel-k8s-agent"
server="$root/pkg/collector-binary/testsupport/kube_api_server.py"
schema="$root/build/npm/node_modules"
runs="${1:-3}"
[ -x "$tool" ] || { echo "no release binary at $tool" >&2; exit 1; }
command -v kubectl >/dev/null || { echo "kubectl is not on PATH" >&2; exit 1; }
[ -d "$schema/kubernetes-models" ] || "$root/scripts/install-deps.sh" test

work="$(mktemp -d)"
pid=""
stop() { [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }; pid=""; }
trap 'stop; rm -rf "$work"' EXIT
export HOME="$work/home" KUBECONFIG="$work/kubeconfig"
mkdir -p "$HOME"

# start SCENARIO [SERVER OPTIONS...]: a fresh server, with the kubeconfig pointing at it.
start() {
  stop
  rm -f "$work/port" "$work/sizes"
  python3 "$server" --port-file "$work/port" --log /dev/null --sizes "$work/sizes" \
    --schema-dir "$schema" --clock 2026-01-05T10:00:00Z --scenario "$@" &
  pid=$!
  while [ ! -e "$work/port" ]; do sleep 0.02; done
  cat >"$KUBECONFIG" <<EOF
apiVersion: v1
kind: Config
clusters:
- name: bench
  cluster:
    server: http://127.0.0.1:$(cat "$work/port")
contexts:
- name: bench
  context: {cluster: bench, user: bench}
current-context: bench
users:
- name: bench
  user: {token: bench}
EOF
}

install=(--gateway 127.0.0.1:4318 --ou u1 --cluster-name c1 --token bench-token)

# seconds COMMAND...: wall seconds of one run (its exit status is not the figure).
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}' 
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Each sample on a fresh healthy cluster: a first install, then a re-install of the same.
echo "healthy one-node cluster, $runs runs each (median wall seconds):"
for skip in "" --skip-preflight --skip-data-check; do
  : >"$work/first" && : >"$work/again"
  for _ in $(seq "$runs"); do
    start healthy
    seconds "$tool" "${install[@]}" $skip >>"$work/first"
    seconds "$tool" "${install[@]}" $skip >>"$work/again"
  done
  printf '  %-18s first install %6.3f   re-install %6.3f\n' "${skip:-(all checks)}" \
    "$(median <"$work/first")" "$(median <"$work/again")"
done

# The crash loop's verdict, timed from the line that ends the apply.
: >"$work/verdict"
for _ in $(seq "$runs"); do
  start crashloop
  "$tool" "${install[@]}" --skip-data-check 2>/dev/null | python3 -c '
import sys, time
applied = None
for line in sys.stdin:
    if line.startswith("Manifests applied successfully"):
        applied = time.monotonic()
    elif "a definite failure was found" in line and applied is not None:
        print(f"{time.monotonic() - applied:.1f}")
' >>"$work/verdict" || true
done
printf 'crash loop from the first poll: verdict %s s after apply (median of %s)\n' \
  "$(median <"$work/verdict")" "$runs"

# 5,000 nodes: the agent applied straight from the printed manifest, then --status measured.
start crashloop --nodes 5000 --images 40 --events 2000
"$tool" --dry-run "${install[@]}" 2>/dev/null >"$work/manifest.yaml"
kubectl apply -f "$work/manifest.yaml" >/dev/null
kubectl get daemonset zdr-k8s-agent -n zandrel-collector-agent >/dev/null  # the status settles
: >"$work/own"
for _ in $(seq "$runs"); do
  python3 - "$tool" >>"$work/own" <<'EOF'
import os, subprocess, sys, time
# The tool's own account, read while it is a zombie (before it is reaped): user+sys from its
# /proc stat, peak resident from its status while it ran. kubectl's time is not in either.
child = subprocess.Popen([sys.argv[1], "--status"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while True:
    try:
        for line in open(f"/proc/{child.pid}/status"):
            if line.startswith("VmHWM:"):
                peak = max(peak, int(line.split()[1]))
    except OSError:
        pass
    if os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
        break
    time.sleep(0.005)
fields = open(f"/proc/{child.pid}/stat").read().rsplit(")", 1)[1].split()
cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
child.wait()
print(f"{cpu * 1000:.0f} {peak / 1024:.1f} {child.returncode}")
EOF
done
# The bytes kubectl printed to the tool: a kubectl wrapper first on PATH counts them.
mkdir -p "$work/bin"
cat >"$work/bin/kubectl" <<EOF
#!/bin/sh
"$(command -v kubectl)" "\$@" >"$work/answer"
rc=\$?
wc -c <"$work/answer" >>"$work/answers"
cat "$work/answer"
exit \$rc
EOF
chmod +x "$work/bin/kubectl"
: >"$work/answers"
: >"$work/sizes"
PATH="$work/bin:$PATH" "$tool" --status >/dev/null 2>&1 || true
printf '5,000 nodes, --status: own CPU %s ms, peak RSS %s MiB, exit status %s (median of %s);' \
  "$(cut -d' ' -f1 <"$work/own" | median)" "$(cut -d' ' -f2 <"$work/own" | median)" \
  "$(cut -d' ' -f3 <"$work/own" | median)" "$runs"
printf ' kubectl answers read: %s bytes in %s runs; the server sent %s bytes\n' \
  "$(awk '{s += $1} END {print s}' "$work/answers")" "$(wc -l <"$work/answers")" \
  "$(awk '{s += $3} END {print s}' "$work/sizes")"
