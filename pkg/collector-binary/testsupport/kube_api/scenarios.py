"""What the scenarios show beyond the controller's choices: the names the server takes, the
refusals, log lines and metrics pages of the agent's pods as the collector and the API server
write them."""

import datetime

from .answers import Refused
from .clock import now
from .resources import NODE_AGENT, NS

# What each does is in the entry script's usage text; nodenames in Cluster.kubelet_unresolved.
SCENARIOS = ["healthy", "crashloop", "imagepull", "podsecurity", "lagging", "exporter401", "expired", "forbidden",
             "nodenames"]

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


# The log of every agent pod's first container in the expired scenario: the token is refused from
# day thirty on, for both signals. The line is exporterhelper's ("Exporting failed. Dropping
# data.") with the otlphttp exporter's error for a 401 answer, as the collector 0.113 writes them.
def expired_log(data_type):
    return ("2026-02-04T10:00:00.200Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. Dropping "
            f'data.\t{{"kind": "exporter", "data_type": "{data_type}", "name": "otlphttp", "error": "not '
            "retryable error: Permanent error: rpc error: code = Unauthenticated desc = error exporting items, "
            f'request to http://127.0.0.1:4318/v1/{data_type} responded with HTTP Status Code 401", '
            '"dropped_items": 50}\n')


EXPIRED_LOG = (
    "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:239\tEverything is ready. "
    "Begin running and processing data.\n" + expired_log("metrics") + expired_log("logs"))


def refuse_cluster_role(name):
    """The forbidden scenario: the user may not create ClusterRoles, dry run or not."""
    raise Refused(403, "Forbidden",
                  f'clusterroles.rbac.authorization.k8s.io "{name}" is forbidden: User "test" cannot create '
                  'resource "clusterroles" in API group "rbac.authorization.k8s.io" at the cluster scope',
                  {"name": name, "group": "rbac.authorization.k8s.io", "kind": "clusterroles"})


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


def metrics_page(points_sent, points_failed, logs_sent, logs_failed, scraped=None, errored=0, uptime=12.5):
    """A collector's own metrics page with the counters of its otlphttp exporter, and those of its
    kubeletstats scrape when it has one. The names are the collector's own (release 0.113):
    exporterhelper's otelcol_exporter_sent_* and otelcol_exporter_send_failed_* counters and its
    queue size and capacity, the scraper helper's otelcol_scraper_*_metric_points (labels receiver
    and scraper), and the service's otelcol_process_uptime in seconds."""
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
            + f'otelcol_process_uptime{{service_instance_id="4f1d"}} {uptime}\n' + scrape)


def agent_metrics(scenario, node_agent, reads):
    """The page of an agent pod at its reads'th read: what it has counted by then, as the scenario
    says. Healthy agents send at every read; the expired ones sent on their first day and fail
    every send since; those that cannot resolve their kubelet ship only pod logs."""
    scraped = 120 * reads if node_agent else None
    if scenario == "exporter401":
        return metrics_page(0, 120, 0, 40, 120 if node_agent else None)
    if scenario == "expired":
        return metrics_page(1200, 300 * reads, 5400, 1350 * reads, scraped, 0, 2592000 + 10 * reads)
    return metrics_page(120 * reads, 0, 40 * reads, 0, scraped, 0, 12.5 + 10 * reads)
