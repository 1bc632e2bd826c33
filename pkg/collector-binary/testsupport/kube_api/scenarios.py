"""What the scenarios show beyond the controller's choices: the names the server takes, the
refusals, log lines and metrics pages of the agent's pods as the collector and the API server
write them."""

import datetime

from .answers import Refused
from .clock import now
from .resources import NODE_AGENT, NS

# What each does is in the entry script's usage text; nodenames in Cluster.kubelet_unresolved.
SCENARIOS = ["healthy", "crashloop", "imagepull", "podsecurity", "lagging", "exporter401", "forbidden", "nodenames",
             "secretrefused"]

# The previous log of the node agent's container in the crashloop scenario.
CRASHLOOP_LOG = (
    "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:166\tSetting up own telemetry...\n"
    "Error: failed to get config: cannot unmarshal the configuration: decoding failed\n")

# The log of every agent pod's first container in the exporter401 scenario.
EXPORTER401_LOG = (
    "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:239\tEverything is ready. "
    "Begin running and processing data.\n"
    "2026-01-05T10:00:30.200Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. Dropping "
    'data.\t{"kind": "exporter", "data_type": "metrics", "name": "otlphttp", "error": "not retryable '
    "error: Permanent error: rpc error: code = Unauthenticated desc = error exporting items, request to "
    'http://127.0.0.1:4318/v1/metrics responded with HTTP Status Code 401", "dropped_items": 120}\n')


def refuse_cluster_role(name):
    """The forbidden scenario: the user may not create ClusterRoles, dry run or not."""
    raise Refused(403, "Forbidden",
                  f'clusterroles.rbac.authorization.k8s.io "{name}" is forbidden: User "test" cannot create '
                  'resource "clusterroles" in API group "rbac.authorization.k8s.io" at the cluster scope',
                  {"name": name, "group": "rbac.authorization.k8s.io", "kind": "clusterroles"})


def refuse_secret_change(name):
    """The secretrefused scenario: an admission webhook refuses a change of a Secret, though not
    its dry run."""
    raise Refused(403, "Forbidden", f'admission webhook "secrets.corp" denied the request: secret "{name}" may '
                  "not change", {"name": name, "kind": "secrets"})


def stale_failed_create(name):
    """The event of a refusal of the per-node agent's pods left from an earlier run, an hour before
    this one."""
    earlier = (now() - datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
    return {
        "apiVersion": "v1", "kind": "Event", "type": "Warning", "reason": "FailedCreate", "count": 12,
        "message": f'Error creating: pods "{NODE_AGENT}-x" is forbidden: violates PodSecurity "baseline:latest": '
                   'host namespaces (hostPID=true)',
        "metadata": {"name": name, "namespace": NS, "creationTimestamp": earlier},
        "involvedObject": {"apiVersion": "apps/v1", "kind": "DaemonSet", "name": NODE_AGENT, "namespace": NS},
        "firstTimestamp": earlier, "lastTimestamp": earlier}


def back_off(restarts):
    """The kubelet's wait before the next start after this many restarts, as Go prints it:
    10 s after the first, doubling up to 5 minutes."""
    seconds = min(10 * 2 ** (restarts - 1), 300)
    return f"{seconds // 60}m{seconds % 60}s" if seconds >= 60 else f"{seconds}s"


def metrics_page(points_sent, points_failed, logs_sent, logs_failed, scraped=None, errored=0):
    """A collector's own metrics page with the counters of its otlphttp exporter, and those of its
    kubeletstats scrape when it has one (named and labelled as the collector's scraper helper does)."""
    scrape = "" if scraped is None else (
        f'otelcol_scraper_scraped_metric_points_total{{receiver="kubeletstats",scraper="kubeletstats"}} {scraped}\n'
        f'otelcol_scraper_errored_metric_points_total{{receiver="kubeletstats",scraper="kubeletstats"}} {errored}\n')
    def series(name, value):
        return (f"# HELP {name} Exporter counter.\n# TYPE {name} counter\n"
                f'{name}{{exporter="otlphttp",service_instance_id="4f1d",service_name="otelcol-contrib"}} {value}\n')
    return (series("otelcol_exporter_sent_metric_points", points_sent)
            + series("otelcol_exporter_send_failed_metric_points", points_failed)
            + series("otelcol_exporter_sent_log_records", logs_sent)
            + series("otelcol_exporter_send_failed_log_records", logs_failed)
            + '# HELP otelcol_exporter_queue_size Current size of the retry queue (in batches).\n'
            + '# TYPE otelcol_exporter_queue_size gauge\n'
            + 'otelcol_exporter_queue_size{exporter="otlphttp",service_instance_id="4f1d"} 0\n'
            + 'otelcol_exporter_queue_capacity{exporter="otlphttp",service_instance_id="4f1d"} 1000\n'
            + 'otelcol_process_uptime{service_instance_id="4f1d"} 12.5\n' + scrape)
