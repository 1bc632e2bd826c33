#!/bin/sh
# Stands in for kubectl in the end-to-end tests. Records every call (arguments one per line, and
# the KUBECONFIG it saw) in $FAKE_KUBECTL_DIR/log and answers from the scenario that the FAKE_*
# variables describe.
log="$FAKE_KUBECTL_DIR/log"
{
  echo "call"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  if [ "${KUBECONFIG+set}" = set ]; then printf 'KUBECONFIG=%s\n' "$KUBECONFIG"; else echo "KUBECONFIG unset"; fi
} >>"$log"

# FAKE_APPLY_SLEEP=SECONDS: apply waits that long instead of answering. Once it waits, its pid is
# in $FAKE_KUBECTL_DIR/apply-pid; a signal it gets is logged ("signal TERM") and ends it by that
# signal.
if [ -n "${FAKE_APPLY_SLEEP:-}" ] && [ "${1:-}" = apply ]; then
  for s in INT TERM HUP QUIT; do
    trap "echo 'signal $s' >>\"\$log\"; kill \$sleeper 2>/dev/null; trap - $s; kill -$s \$\$" "$s"
  done
  sleep "$FAKE_APPLY_SLEEP" >/dev/null 2>&1 &
  sleeper=$!
  echo $$ >"$FAKE_KUBECTL_DIR/apply-pid.new"
  mv "$FAKE_KUBECTL_DIR/apply-pid.new" "$FAKE_KUBECTL_DIR/apply-pid"
  wait "$sleeper"
  exit 0
fi

# A chosen context comes first; FAKE_CONTEXTS lists the contexts the kubeconfig has.
[ "${1:-}" = --context ] && shift 2

case "$*" in
  "config get-contexts "*" -o name")
    case " ${FAKE_CONTEXTS:-} " in
      *" $3 "*) echo "$3" ;;
      *) echo "error: context $3 not found" >&2; exit 1 ;;
    esac ;;
  "config current-context")
    [ -n "${FAKE_CONTEXT_STDERR:-}" ] && printf '%s\n' "$FAKE_CONTEXT_STDERR" >&2
    [ "${FAKE_CONTEXT_EXIT:-0}" = 0 ] || { echo "error: current-context is not set" >&2; exit "$FAKE_CONTEXT_EXIT"; }
    printf '%s\n' "${FAKE_CONTEXT-test-cluster}"
    ;;
  "apply -f "*)
    cp "$3" "$FAKE_KUBECTL_DIR/applied.yaml"
    ls -ld "$(dirname "$3")" | cut -c1-10 >"$FAKE_KUBECTL_DIR/applied-dir-mode"
    if [ "${FAKE_APPLY_EXIT:-0}" != 0 ]; then
      echo "error: unable to recognize \"$3\"" >&2
      exit "$FAKE_APPLY_EXIT"
    fi
    echo "namespace/zandrel-collector-agent created"
    ;;
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent --ignore-not-found -o name")
    [ -n "${FAKE_NOT_INSTALLED:-}" ] || echo "daemonset.apps/zdr-k8s-agent" ;;
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent -o jsonpath={.metadata.generation} {.status.observedGeneration} {.status.desiredNumberScheduled} {.status.updatedNumberScheduled} {.status.numberReady}")
    if [ -n "${FAKE_NOT_INSTALLED:-}" ]; then
      echo "Error from server (NotFound): daemonsets.apps \"zdr-k8s-agent\" not found" >&2
      exit 1
    fi
    printf '%s' "${FAKE_DAEMONSET-1 1 2 2 2}" ;;
  "get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent -o jsonpath={.metadata.generation} {.status.observedGeneration} {.status.updatedReplicas} {.status.readyReplicas}")
    printf '%s' "${FAKE_DEPLOYMENT-1 1 1 1}" ;;
  "get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) -o json")
    if [ -n "${FAKE_PODS:-}" ]; then cat "$FAKE_PODS"; else echo '{"apiVersion": "v1", "items": [], "kind": "List"}'; fi ;;
  "get events -n zandrel-collector-agent --field-selector type=Warning -o json")
    if [ -n "${FAKE_EVENTS:-}" ]; then cat "$FAKE_EVENTS"; else echo '{"apiVersion": "v1", "items": [], "kind": "List"}'; fi ;;
  "get nodes -o json")
    if [ -n "${FAKE_NODES:-}" ]; then cat "$FAKE_NODES"; else echo '{"apiVersion": "v1", "items": [], "kind": "List"}'; fi ;;
  "logs -n zandrel-collector-agent "*)
    [ -z "${FAKE_LOG:-}" ] || cat "$FAKE_LOG" ;;
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent")
    echo "NAME            DESIRED   CURRENT   READY"
    echo "zdr-k8s-agent   2         2         2" ;;
  "get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent")
    echo "NAME                    READY   UP-TO-DATE   AVAILABLE"
    echo "zdr-k8s-cluster-agent   1/1     1            1" ;;
  "get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) -o wide")
    echo "NAME                  READY   STATUS    NODE"
    echo "zdr-k8s-agent-abcde   1/1     Running   node-1" ;;
  "delete "*)
    [ "${FAKE_DELETE_EXIT:-0}" = 0 ] || { echo "error: forbidden" >&2; exit "$FAKE_DELETE_EXIT"; }
    echo "deleted: $2" ;;
  *)
    echo "fake kubectl: unexpected call: $*" >&2
    exit 99 ;;
esac
