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

# A chosen context comes first; FAKE_CONTEXTS lists the contexts the kubeconfig has.
chosen=
[ "${1:-}" = --context ] && { chosen=$2; shift 2; }
# A request time-out (the data check's) comes next and changes no answer.
case "${1:-}" in --request-timeout=*) shift ;; esac
# The tool applies server-side as its own field manager: answered as the plain apply below,
# each object said "serverside-applied", as kubectl says it changed or not.
ssa=
if [ "${1:-} ${2:-} ${3:-} ${4:-}" = "apply --server-side --field-manager=zandrel-k8s-agent --force-conflicts" ]; then
  shift 4
  set -- apply "$@"
  ssa=1
fi

# FAKE_HANG_ON=PATTERN: a call whose arguments (after those two), joined by spaces, match the
# shell pattern waits until it is stopped instead of answering; its pid is in
# $FAKE_KUBECTL_DIR/hang-pid once it waits.
if [ -n "${FAKE_HANG_ON:-}" ]; then
  # shellcheck disable=SC2254
  case "$*" in
    $FAKE_HANG_ON)
      echo $$ >"$FAKE_KUBECTL_DIR/hang-pid.new"
      mv "$FAKE_KUBECTL_DIR/hang-pid.new" "$FAKE_KUBECTL_DIR/hang-pid"
      exec sleep 60 ;;
  esac
fi

# FAKE_APPLY_SLEEP=SECONDS: apply waits that long for a child of its own (a `sleep`, whose pid is
# in $FAKE_KUBECTL_DIR/apply-sleeper-pid) instead of answering. Once it waits, its pid is in
# $FAKE_KUBECTL_DIR/apply-pid; a signal it gets is logged ("signal TERM") and ends it by that
# signal, leaving its child behind.
if [ -n "${FAKE_APPLY_SLEEP:-}" ] && [ "${1:-}" = apply ] && [ "${2:-}" = -f ]; then
  for s in INT TERM HUP QUIT; do
    trap "echo 'signal $s' >>\"\$log\"; trap - $s; kill -$s \$\$" "$s"
  done
  sleep "$FAKE_APPLY_SLEEP" >/dev/null 2>&1 &
  sleeper=$!
  echo $sleeper >"$FAKE_KUBECTL_DIR/apply-sleeper-pid"
  echo $$ >"$FAKE_KUBECTL_DIR/apply-pid.new"
  mv "$FAKE_KUBECTL_DIR/apply-pid.new" "$FAKE_KUBECTL_DIR/apply-pid"
  wait "$sleeper"
  exit 0
fi

# FAKE_DRY_RUN_SLEEP=SECONDS: the pre-flight's dry run waits that long instead of answering; its
# pid is in $FAKE_KUBECTL_DIR/dry-run-pid once it waits.
if [ -n "${FAKE_DRY_RUN_SLEEP:-}" ] && [ "${1:-}" = apply ] && [ "${2:-}" = --dry-run=server ]; then
  echo $$ >"$FAKE_KUBECTL_DIR/dry-run-pid.new"
  mv "$FAKE_KUBECTL_DIR/dry-run-pid.new" "$FAKE_KUBECTL_DIR/dry-run-pid"
  exec sleep "$FAKE_DRY_RUN_SLEEP"
fi

# One line per document of the file, as kubectl's apply prints them: RESOURCE[.GROUP]/NAME VERB.
# VERB is "serverside-applied" for a server-side apply; otherwise "created" on a first install
# (FAKE_FIRST_INSTALL=1; the namespace "unchanged" once this run's pre-flight has made it),
# "unchanged" over an installed agent; SUFFIX follows it.
applied() {
  if [ -n "$ssa" ]; then verb=serverside-applied
  elif [ -n "${FAKE_FIRST_INSTALL:-}" ]; then verb=created; else verb=unchanged; fi
  awk -v verb="$verb" -v suffix="$2" -v made="$([ -e "$FAKE_KUBECTL_DIR/namespace-made" ] && echo 1)" '
    function flush() {
      if (kind != "") {
        v = verb
        if (kind == "Namespace" && made == "1" && v != "serverside-applied") v = "unchanged"
        printf "%s/%s %s%s\n", res[kind], name, v, suffix
      }
      kind = ""; name = ""; meta = 0
    }
    BEGIN {
      res["Namespace"] = "namespace"; res["ServiceAccount"] = "serviceaccount"
      res["ClusterRole"] = "clusterrole.rbac.authorization.k8s.io"
      res["ClusterRoleBinding"] = "clusterrolebinding.rbac.authorization.k8s.io"
      res["Secret"] = "secret"; res["ConfigMap"] = "configmap"
      res["DaemonSet"] = "daemonset.apps"; res["Deployment"] = "deployment.apps"
    }
    /^---/ { flush(); next }
    /^kind: / { kind = $2; next }
    /^metadata:/ { meta = 1; next }
    /^[^ #]/ { meta = 0 }
    meta && name == "" && /^  name: / { name = $2 }
    END { flush() }' "$1"
}

# A watch prints its lines (separated by "|"), FAKE_WATCH_PAUSE seconds apart, then stays open as
# kubectl's does until it is stopped, or with FAKE_WATCH_EXIT=N ends with that status.
watch_lines() {
  printf '%s\n' "$1" | tr '|' '\n' | while IFS= read -r line; do
    printf '%s\n' "$line"
    sleep "${FAKE_WATCH_PAUSE:-0}"
  done
  [ -z "${FAKE_WATCH_EXIT:-}" ] || exit "$FAKE_WATCH_EXIT"
  sleep 3600 &
  wait $!
}

case "$*" in
  "config get-contexts "*" -o name")
    case " ${FAKE_CONTEXTS:-} " in
      *" $3 "*) echo "$3" ;;
      *) echo "error: context $3 not found" >&2; exit 1 ;;
    esac ;;
  # The run's first call: the context (the chosen one, else FAKE_CONTEXT; FAKE_CONTEXT_EXIT set:
  # none) and its server, FAKE_SERVER.
  "config view --minify -o jsonpath="*)
    if [ -n "$chosen" ]; then
      case " ${FAKE_CONTEXTS:-} " in
        *" $chosen "*) ;;
        *) echo "error: cannot locate context $chosen" >&2; exit 1 ;;
      esac
      context=$chosen
    else
      [ "${FAKE_CONTEXT_EXIT:-0}" = 0 ] || { echo "error: current-context must exist in order to minify" >&2; exit 1; }
      context=${FAKE_CONTEXT-test-cluster}
      # FAKE_CONTEXT_FILE: the name is that file's text, however long.
      [ -z "${FAKE_CONTEXT_FILE:-}" ] || context=$(cat "$FAKE_CONTEXT_FILE")
    fi
    [ -n "${FAKE_CONTEXT_STDERR:-}" ] && printf '%s\n' "$FAKE_CONTEXT_STDERR" >&2
    [ -z "${FAKE_CONTEXT_STDERR_FILE:-}" ] || cat "$FAKE_CONTEXT_STDERR_FILE" >&2
    printf '\036%s\t%s' "$context" "${FAKE_SERVER-https://127.0.0.1:6443}" ;;
  "config current-context")
    # FAKE_CONTEXT_LEAVES=1: a child that outlives the answer holds standard output open; its pid
    # is in $FAKE_KUBECTL_DIR/left-pid.
    if [ -n "${FAKE_CONTEXT_LEAVES:-}" ]; then
      sleep 60 &
      echo $! >"$FAKE_KUBECTL_DIR/left-pid"
    fi
    [ -n "${FAKE_CONTEXT_STDERR:-}" ] && printf '%s\n' "$FAKE_CONTEXT_STDERR" >&2
    [ "${FAKE_CONTEXT_EXIT:-0}" = 0 ] || { echo "error: current-context is not set" >&2; exit "$FAKE_CONTEXT_EXIT"; }
    printf '%s\n' "${FAKE_CONTEXT-test-cluster}"
    ;;
  # The first read of the server: the namespace with its labels.
  "get namespace zandrel-collector-agent --ignore-not-found -o jsonpath="*)
    # FAKE_UNREACHABLE=TEXT: every call that talks to the server fails with that message.
    if [ -n "${FAKE_UNREACHABLE:-}" ]; then printf '%s\n' "$FAKE_UNREACHABLE" >&2; exit 1; fi
    # FAKE_NAMESPACE_FAILS_ONCE=TEXT: the first read fails with that message, the next succeed.
    if [ -n "${FAKE_NAMESPACE_FAILS_ONCE:-}" ] && [ ! -e "$FAKE_KUBECTL_DIR/namespace-failed" ]; then
      : >"$FAKE_KUBECTL_DIR/namespace-failed"
      printf '%s\n' "$FAKE_NAMESPACE_FAILS_ONCE" >&2
      exit 1
    fi
    # FAKE_NAMESPACE_MAPS: the labels and annotations printed after the name, tab-separated.
    if [ -n "${FAKE_NAMESPACE_MAPS:-}" ]; then printf 'zandrel-collector-agent\t%s' "$FAKE_NAMESPACE_MAPS"
    elif [ -z "${FAKE_NOT_INSTALLED:-}${FAKE_FIRST_INSTALL:-}" ]; then
      printf 'zandrel-collector-agent\t{"kubernetes.io/metadata.name":"zandrel-collector-agent"}'
    fi ;;
  "apply --dry-run=server -f "*)
    # FAKE_DRY_RUN_REFUSAL=TEXT: the server refuses the manifest with that message.
    if [ -n "${FAKE_DRY_RUN_REFUSAL:-}" ]; then printf '%s\n' "$FAKE_DRY_RUN_REFUSAL" >&2; exit 1; fi
    # FAKE_DRY_RUN_REFUSAL_FILE: the same, the message read from that file.
    if [ -n "${FAKE_DRY_RUN_REFUSAL_FILE:-}" ]; then cat "$FAKE_DRY_RUN_REFUSAL_FILE" >&2; exit 1; fi
    # FAKE_DRY_RUN_WARNINGS_FILE: that file on standard error before the answer.
    [ -z "${FAKE_DRY_RUN_WARNINGS_FILE:-}" ] || cat "$FAKE_DRY_RUN_WARNINGS_FILE" >&2
    applied "$4" " (server dry run)" ;;
  "api-versions")
    printf 'apps/v1\nv1\n' ;;
  "get nodes -l eks.amazonaws.com/compute-type=fargate -o name") ;;
  "apply -f "*namespace.yaml)
    : >"$FAKE_KUBECTL_DIR/namespace-made"
    if [ -n "$ssa" ]; then echo "namespace/zandrel-collector-agent serverside-applied"
    else echo "namespace/zandrel-collector-agent created"; fi ;;
  "apply -f "*)
    cp "$3" "$FAKE_KUBECTL_DIR/applied.yaml"
    ls -ld "$(dirname "$3")" | cut -c1-10 >"$FAKE_KUBECTL_DIR/applied-dir-mode"
    if [ "${FAKE_APPLY_EXIT:-0}" != 0 ]; then
      echo "error: unable to recognize \"$3\"" >&2
      exit "$FAKE_APPLY_EXIT"
    fi
    applied "$3" ""
    ;;
  # What the installed agent recorded: FAKE_INSTALLED=FILE holds the lines kubectl prints
  # (annotations, container environment, pod template annotations, labels); without it, an agent
  # an earlier version installed.
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent --ignore-not-found -o jsonpath={.metadata.annotations}{\"\\n\"}{.spec.template.spec.containers[0].env}{\"\\n\"}{.spec.template.metadata.annotations}{\"\\n\"}{.metadata.labels}")
    if [ -n "${FAKE_INSTALLED:-}" ]; then cat "$FAKE_INSTALLED"
    elif [ -z "${FAKE_NOT_INSTALLED:-}${FAKE_FIRST_INSTALL:-}" ]; then
      echo '{"deprecated.daemonset.template.generation":"1"}'
      echo '[{"name":"K8S_NODE_NAME","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":"spec.nodeName"}}},{"name":"K8S_CLUSTER_NAME","value":"test-cluster"},{"name":"GATEWAY_OTLP_ENDPOINT","value":"https://gw.example:4318"},{"name":"OU","value":"u1"}]'
    fi ;;
  # FAKE_TOKEN_SECRET=FILE: what the read of the operator's token Secret prints (its name, its
  # data, the times it was written); without it, the Secret is missing.
  "get secret "*" -n zandrel-collector-agent --ignore-not-found -o jsonpath={.metadata.name}{\"\\n\"}{.data}{\"\\n\"}{.metadata.creationTimestamp} {.metadata.managedFields[*].time}")
    if [ -n "${FAKE_TOKEN_SECRET:-}" ]; then cat "$FAKE_TOKEN_SECRET"; fi ;;
  # FAKE_SECRET_TYPE: the type of the image pull Secret asked for ("" when it is missing).
  "get secret "*" -n zandrel-collector-agent --ignore-not-found -o jsonpath={.type}")
    printf '%s' "${FAKE_SECRET_TYPE:-}" ;;
  # FAKE_PRIORITY_CLASSES: the PriorityClasses the cluster has, besides the system ones.
  "get priorityclass "*" --ignore-not-found -o name")
    case " ${FAKE_PRIORITY_CLASSES:-} " in *" $3 "*) echo "priorityclass.scheduling.k8s.io/$3" ;; esac ;;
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
  # What the apply made of each workload: its generation, and no managed fields.
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent -o jsonpath={.metadata.generation} {.metadata.managedFields}" | \
  "get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent -o jsonpath={.metadata.generation} {.metadata.managedFields}")
    printf '1 []' ;;
  # The watches print the same fields, FAKE_DAEMONSET_WATCH and FAKE_DEPLOYMENT_WATCH their lines.
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent --watch -o jsonpath="*)
    watch_lines "${FAKE_DAEMONSET_WATCH-${FAKE_DAEMONSET-1 1 2 2 2}}" ;;
  "get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent --watch -o jsonpath="*)
    watch_lines "${FAKE_DEPLOYMENT_WATCH-${FAKE_DEPLOYMENT-1 1 1 1}}" ;;
  # The data check's own listing of the running pods (it reads their phase); FAKE_RUNNING_PODS=FILE
  # holds another.
  "get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) -o jsonpath="*"{.status.phase}"*)
    [ -z "${FAKE_RUNNING_PODS:-}" ] || { cat "$FAKE_RUNNING_PODS"; exit 0; }
    printf 'zdr-k8s-cluster-agent-5c7d9-x2k4p\tnode-1\tzdr-k8s-cluster-agent\tRunning\t\tTrue\n'
    printf 'zdr-k8s-agent-abcde\tnode-1\tzdr-k8s-agent\tRunning\t\tTrue\n' ;;
  # The compact reads: the files hold what kubectl prints for them, one line per object (the
  # free text quoted as Go quotes it).
  "get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) -o go-template="*)
    # Without FAKE_PODS, the same two running pods as the data check's own listing.
    [ -z "${FAKE_PODS:-}" ] || { cat "$FAKE_PODS"; exit 0; }
    printf 'zdr-k8s-cluster-agent-5c7d9-x2k4p\tnode-1\tzdr-k8s-cluster-agent\t\t"True"\t"Running"\tzdr-k8s-cluster-agent\ttrue\t\t\t\trunning\t\t\t\t\t2026-12-20T10:00:00Z\n'
    printf 'zdr-k8s-agent-abcde\tnode-1\tzdr-k8s-agent\t\t"True"\t"Running"\tzdr-k8s-agent\ttrue\t\t\t\trunning\t\t\t\t\t2026-12-20T10:00:00Z\n' ;;
  "get events -n zandrel-collector-agent --field-selector type=Warning,reason!=BackOff -o go-template="*)
    [ -z "${FAKE_EVENTS:-}" ] || cat "$FAKE_EVENTS" ;;
  "get nodes -o jsonpath="*)
    [ -z "${FAKE_NODES:-}" ] || cat "$FAKE_NODES" ;;
  # FAKE_METRICS=FILE: every agent's metrics page; FAKE_METRICS_FORBIDDEN=1: the proxy refused.
  "get --raw /api/v1/namespaces/zandrel-collector-agent/pods/"*":8888/proxy/metrics")
    # FAKE_METRICS_ERROR=TEXT: the read fails with that message.
    if [ -n "${FAKE_METRICS_ERROR:-}" ]; then printf '%s\n' "$FAKE_METRICS_ERROR" >&2; exit 1; fi
    if [ -n "${FAKE_METRICS_FORBIDDEN:-}" ]; then
      echo "Error from server (Forbidden): pods \"${3#/api/v1/namespaces/zandrel-collector-agent/pods/}\" is forbidden" >&2
      exit 1
    fi
    # Without a page given, the agent sends at each read of its page in a run (which begins with
    # the kubeconfig's look-up): 120 metric points, 40 log records and 120 points scraped more
    # than at the read before.
    if [ -n "${FAKE_METRICS:-}" ]; then cat "$FAKE_METRICS"; else
      reads=$(awk -v page="arg=$3" '$0 == "arg=--minify" { n = 0 } $0 == page { n++ } END { print n }' "$log")
      echo '# TYPE otelcol_exporter_sent_metric_points counter'
      echo "otelcol_exporter_sent_metric_points{exporter=\"otlphttp\"} $((120 * reads))"
      echo "otelcol_exporter_sent_log_records{exporter=\"otlphttp\"} $((40 * reads))"
      echo 'otelcol_exporter_queue_size{exporter="otlphttp"} 0'
      echo 'otelcol_exporter_queue_capacity{exporter="otlphttp"} 1000'
      echo "otelcol_scraper_scraped_metric_points_total{receiver=\"kubeletstats\",scraper=\"kubeletstats\"} $((120 * reads))"
      echo 'otelcol_scraper_errored_metric_points_total{receiver="kubeletstats",scraper="kubeletstats"} 0'
    fi ;;
  "logs -n zandrel-collector-agent "*)
    [ -z "${FAKE_LOG:-}" ] || cat "$FAKE_LOG" ;;
  # The listings with kubectl's own columns.
  "get daemonset zdr-k8s-agent -n zandrel-collector-agent")
    echo "NAME            DESIRED   CURRENT   READY   UP-TO-DATE   AVAILABLE   NODE SELECTOR   AGE"
    echo "zdr-k8s-agent   2         2         2       2            2           <none>          5m" ;;
  "get deployment zdr-k8s-cluster-agent -n zandrel-collector-agent")
    echo "NAME                    READY   UP-TO-DATE   AVAILABLE   AGE"
    echo "zdr-k8s-cluster-agent   1/1     1            1           5m" ;;
  "get pods -n zandrel-collector-agent -l app in (zdr-k8s-agent,zdr-k8s-cluster-agent) -o wide")
    echo "NAME                                READY   STATUS    RESTARTS   AGE   IP           NODE     NOMINATED NODE   READINESS GATES"
    echo "zdr-k8s-agent-abcde                 1/1     Running   0          5m    10.244.0.5   node-1   <none>           <none>"
    echo "zdr-k8s-cluster-agent-5c7d9-x2k4p   1/1     Running   0          5m    10.244.0.6   node-1   <none>           <none>" ;;
  # Before a first install's apply, which of the agent's cluster-wide objects are there:
  # FAKE_CLUSTER_OBJECTS lists them as kubectl names them (none by default).
  "get clusterrole/zdr-k8s-agent clusterrolebinding/zdr-k8s-agent --ignore-not-found -o name")
    [ -z "${FAKE_CLUSTER_OBJECTS:-}" ] || printf '%s\n' $FAKE_CLUSTER_OBJECTS ;;
  # After a failed first install, what the namespace holds: FAKE_NAMESPACE_HOLDS lists it (by
  # default what the apply made and what the cluster adds to every namespace).
  "get pods,services,configmaps,secrets,serviceaccounts,persistentvolumeclaims,deployments,daemonsets,statefulsets,replicasets,jobs,cronjobs,roles,rolebindings -n zandrel-collector-agent -o name")
    printf '%s\n' ${FAKE_NAMESPACE_HOLDS:-configmap/kube-root-ca.crt serviceaccount/default serviceaccount/zdr-k8s-agent secret/zdr-k8s-agent-token} ;;
  "delete "*)
    [ "${FAKE_DELETE_EXIT:-0}" = 0 ] || { echo "error: forbidden" >&2; exit "$FAKE_DELETE_EXIT"; }
    echo "deleted: $2" ;;
  *)
    echo "fake kubectl: unexpected call: $*" >&2
    exit 99 ;;
esac
