"""The tables of the plain `kubectl get`."""

import datetime

from .clock import now


def age(obj):
    created = obj["metadata"].get("creationTimestamp")
    if not created:
        return "<unknown>"
    then = datetime.datetime.strptime(created, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    seconds = int((now() - then).total_seconds())
    return f"{seconds}s" if seconds < 120 else f"{seconds // 60}m"


def selector_text(sel):
    return ",".join(f"{k}={v}" for k, v in sorted((sel or {}).get("matchLabels", {}).items())) or "<none>"


def table_of(resource, items):
    def col(name, typ="string", priority=0, fmt=""):
        return {"name": name, "type": typ, "format": fmt, "description": "", "priority": priority}

    def containers(o):
        cs = o["spec"]["template"]["spec"].get("containers", [])
        return ",".join(c["name"] for c in cs), ",".join(c.get("image", "") for c in cs)

    rows = []
    if resource == "daemonsets":
        cols = [col("Name", fmt="name"), col("Desired", "integer"), col("Current", "integer"),
                col("Ready", "integer"), col("Up-to-date", "integer"), col("Available", "integer"),
                col("Node Selector"), col("Age"), col("Containers", priority=1), col("Images", priority=1),
                col("Selector", priority=1)]
        for o in items:
            s = o.get("status", {})
            ns = o["spec"]["template"]["spec"].get("nodeSelector")
            rows.append([o["metadata"]["name"], s.get("desiredNumberScheduled", 0),
                         s.get("currentNumberScheduled", 0), s.get("numberReady", 0),
                         s.get("updatedNumberScheduled", 0), s.get("numberAvailable", 0),
                         ",".join(f"{k}={v}" for k, v in sorted(ns.items())) if ns else "<none>", age(o),
                         *containers(o), selector_text(o["spec"].get("selector"))])
    elif resource == "deployments":
        cols = [col("Name", fmt="name"), col("Ready"), col("Up-to-date", "integer"), col("Available", "integer"),
                col("Age"), col("Containers", priority=1), col("Images", priority=1), col("Selector", priority=1)]
        for o in items:
            s = o.get("status", {})
            rows.append([o["metadata"]["name"], f'{s.get("readyReplicas", 0)}/{o["spec"].get("replicas", 1)}',
                         s.get("updatedReplicas", 0), s.get("availableReplicas", 0), age(o), *containers(o),
                         selector_text(o["spec"].get("selector"))])
    elif resource == "pods":
        cols = [col("Name", fmt="name"), col("Ready"), col("Status"), col("Restarts"), col("Age"),
                col("IP", priority=1), col("Node", priority=1), col("Nominated Node", priority=1),
                col("Readiness Gates", priority=1)]
        for o in items:
            st = o["status"]["containerStatuses"]
            waiting = [s["state"]["waiting"]["reason"] for s in st if "waiting" in s["state"]]
            rows.append([o["metadata"]["name"], f'{sum(s["ready"] for s in st)}/{len(st)}',
                         waiting[0] if waiting else o["status"]["phase"],
                         str(sum(s["restartCount"] for s in st)), age(o), o["status"].get("podIP", "<none>"),
                         o["spec"].get("nodeName", "<none>"), "<none>", "<none>"])
    else:
        cols = [col("Name", fmt="name"), col("Age")]
        rows = [[o["metadata"]["name"], age(o)] for o in items]
    return {"kind": "Table", "apiVersion": "meta.k8s.io/v1", "metadata": {}, "columnDefinitions": cols,
            "rows": [{"cells": r, "object": {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1",
                                             "metadata": o["metadata"]}} for r, o in zip(rows, items)]}

