#!/usr/bin/env python3
"""A Kubernetes API server for tests: enough of one for the real kubectl to install, check and
remove the agent against it.

    kube_api_server.py --port-file FILE --log FILE [--version 1.32] [--scenario healthy]
                       [--nodes 1] [--images 0] [--events 0] [--settle-reads 1] [--ready-after 0]
                       [--schema-dir NODE_MODULES] [--clock 2026-01-05T10:00:00Z] [--sizes FILE]

It listens on 127.0.0.1 on a free port (written to --port-file once it accepts connections),
keeps objects in memory and logs every request as one JSON line (method, path, query, content
type, body) to --log. With --schema-dir each object created or patched is checked against the
Kubernetes API schema of its kind (testsupport/kube_schema_check.js) and refused as a real server
refuses it. A small controller stands in for the cluster: for each seeded node one pod of every
DaemonSet and one of every Deployment, whose status is brought up to date on the
--settle-reads'th read (or watch) of the workload after a change of its spec, as the scenario
says; with --ready-after N the pods that run become ready N seconds after they are created, and
their workload's status follows:

    healthy      every pod runs and is ready, and its exporter has sent data
    crashloop    the node agent's container restarts again and again and logs why; with
                 --events K, K BackOff warning events spread over its pods; with --backoff
                 it restarts once at once, then after the kubelet's back-off (10 s, 20 s, ...)
    imagepull    the cluster agent's image cannot be pulled
    podsecurity  the node agent's pods are refused (a FailedCreate warning event)
    lagging      the DaemonSet's observed generation never catches up
    exporter401  every pod runs, but the gateway refuses its exporter's sends (HTTP 401)
    forbidden    the user may not create ClusterRoles (403, dry run or not)

Every agent pod serves its own metrics on port 8888 through the API server's proxy
(/api/v1/namespaces/NS/pods/POD:8888/proxy/metrics). A changed DaemonSet or Deployment selector
is refused as immutable. --images N lists N images in each node's status, as busy nodes do.
--sizes FILE gets one line per answer: method, path and the bytes of its body.

A watch streams the changes until its timeoutSeconds (30 minutes without one, as a real server
picks) or until the client leaves.

There is no admission, no scheduler and there are no real pods: only what the scenario says.
"""

import argparse
import base64
import copy
import datetime
import hashlib
import json
import os
import select
import socket
import subprocess
import sys
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

NS, NODE_AGENT, CLUSTER_AGENT = "zandrel-collector-agent", "zdr-k8s-agent", "zdr-k8s-cluster-agent"

# (group, version, resource, kind, namespaced, short names)
RESOURCES = [
    ("", "v1", "namespaces", "Namespace", False, ["ns"]),
    ("", "v1", "serviceaccounts", "ServiceAccount", True, ["sa"]),
    ("", "v1", "secrets", "Secret", True, []),
    ("", "v1", "configmaps", "ConfigMap", True, ["cm"]),
    ("", "v1", "pods", "Pod", True, ["po"]),
    ("", "v1", "events", "Event", True, ["ev"]),
    ("", "v1", "nodes", "Node", False, ["no"]),
    ("apps", "v1", "daemonsets", "DaemonSet", True, ["ds"]),
    ("apps", "v1", "deployments", "Deployment", True, ["deploy"]),
    ("rbac.authorization.k8s.io", "v1", "clusterroles", "ClusterRole", False, []),
    ("rbac.authorization.k8s.io", "v1", "clusterrolebindings", "ClusterRoleBinding", False, []),
    # Read by the pre-flight when a priority class is given.
    ("scheduling.k8s.io", "v1", "priorityclasses", "PriorityClass", False, ["pc"]),
]
BY_RESOURCE = {(g, r): (g, v, r, k, n, s) for g, v, r, k, n, s in RESOURCES}
VERBS = ["create", "delete", "get", "list", "patch", "update", "watch"]

# Merge keys of the lists a strategic merge patch merges instead of replacing.
MERGE_KEYS = {
    "containers": "name", "initContainers": "name", "env": "name", "volumes": "name",
    "volumeMounts": "mountPath", "ports": "containerPort", "imagePullSecrets": "name",
}


def dump(body):
    """JSON as the answers carry it: compact, the same bytes for the same object."""
    return json.dumps(body, separators=(",", ":")).encode()


def now():
    return ARGS.clock or datetime.datetime.now(datetime.timezone.utc)


def now_text():
    return now().strftime("%Y-%m-%dT%H:%M:%SZ")


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if details:
        body["details"] = details
    return code, body


class Refused(Exception):
    def __init__(self, code, reason, message, details=None):
        super().__init__(message)
        self.answer = status(code, reason, message, details)


# --- strategic merge patch, as client-side apply sends it -------------------------------------

def merge_list(target, patch, key, order):
    result = [copy.deepcopy(t) for t in target]
    for item in patch:
        if not isinstance(item, dict) or key not in item:
            return copy.deepcopy(patch)
        if item.get("$patch") == "delete":
            result = [r for r in result if r.get(key) != item[key]]
            continue
        for i, r in enumerate(result):
            if r.get(key) == item[key]:
                result[i] = strategic_merge(r, item)
                break
        else:
            result.append(strategic_merge({}, item))
    if order:
        rank = {o.get(key): i for i, o in enumerate(order) if isinstance(o, dict)}
        result.sort(key=lambda r: rank.get(r.get(key), len(rank)))
    return result


def strategic_merge(target, patch):
    if not isinstance(patch, dict) or not isinstance(target, dict):
        return copy.deepcopy(patch)
    if patch.get("$patch") == "replace":
        return {k: copy.deepcopy(v) for k, v in patch.items() if k != "$patch"}
    result = copy.deepcopy(target)
    orders = {k[len("$setElementOrder/"):]: v for k, v in patch.items()
              if k.startswith("$setElementOrder/")}
    for k, v in patch.items():
        if k.startswith("$"):
            continue
        if v is None:
            result.pop(k, None)
        elif isinstance(v, list) and k in MERGE_KEYS and isinstance(result.get(k), list):
            result[k] = merge_list(result[k], v, MERGE_KEYS[k], orders.get(k))
        elif isinstance(v, dict) and isinstance(result.get(k), dict):
            result[k] = strategic_merge(result[k], v)
        else:
            result[k] = strategic_merge({}, v) if isinstance(v, dict) else copy.deepcopy(v)
    for k, order in orders.items():
        if k not in patch and isinstance(result.get(k), list) and k in MERGE_KEYS:
            result[k] = merge_list(result[k], [], MERGE_KEYS[k], order)
    if "$retainKeys" in patch:
        keep = set(patch["$retainKeys"])
        result = {k: v for k, v in result.items() if k in keep}
    return result


def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    result = copy.deepcopy(target) if isinstance(target, dict) else {}
    for k, v in patch.items():
        if v is None:
            result.pop(k, None)
        else:
            result[k] = merge_patch(result.get(k), v)
    return result


# --- selectors ---------------------------------------------------------------------------------

def split_top(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        depth += ch == "("
        depth -= ch == ")"
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    return [p.strip() for p in parts + [cur] if p.strip()]


def label_matcher(selector):
    """A test of an object's labels against a label selector."""
    tests = []
    for term in split_top(selector or ""):
        words = term.split(None, 1)
        if len(words) == 2 and words[1].startswith(("in ", "in(", "notin ", "notin(")):
            op, values = words[1].split("(", 1)
            values = {v.strip() for v in values.rstrip(")").split(",")}
            tests.append(lambda labels, k=words[0], vs=values, inside=op.strip() == "in":
                         (labels.get(k) in vs) == inside)
        elif "!=" in term:
            k, v = term.split("!=", 1)
            tests.append(lambda labels, k=k.strip(), v=v.strip(): labels.get(k) != v)
        elif "=" in term:
            k, v = term.replace("==", "=").split("=", 1)
            tests.append(lambda labels, k=k.strip(), v=v.strip(): labels.get(k) == v)
        elif term.startswith("!"):
            tests.append(lambda labels, k=term[1:]: k not in labels)
        else:
            tests.append(lambda labels, k=term: k in labels)
    return lambda labels: all(test(labels) for test in tests)


def field_matcher(selector):
    """A test of an object against a field selector."""
    tests = []
    for term in split_top(selector or ""):
        negate = "!=" in term
        k, v = term.replace("!=", "=").replace("==", "=").split("=", 1)
        tests.append((k.strip().split("."), v.strip(), negate))

    def match(obj):
        for path, wanted, negate in tests:
            value = obj
            for part in path:
                value = value.get(part) if isinstance(value, dict) else None
            if (str(value if value is not None else "") == wanted) == negate:
                return False
        return True
    return match


# --- the cluster --------------------------------------------------------------------------------

class Cluster:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Condition()
        self.objects = {}  # (group, resource, namespace, name) -> object, never changed in place
        self.encoded = {}  # key -> the object's JSON, kept until the object changes
        self.logs = {}  # (pod, container, previous) -> text
        self.metrics = {}  # pod -> its metrics page
        self.reads = {}  # workload key -> reads since its spec changed
        self.revision = 1
        self.events = []  # (revision, type, key, object), for watches
        self.checker = None
        if args.schema_dir:
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kube_schema_check.js")
            self.checker = subprocess.Popen(["node", script, args.schema_dir], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)
        # The image names and sizes every node lists, apart from the digest, which is the node's own.
        self.images = [(f"registry.local/team-{i}/service-{i}@sha256:", f"registry.local/team-{i}/service-{i}:v1.{i}.0",
                        10_000_000 + i) for i in range(args.images)]
        with self.lock:
            for i in range(args.nodes):
                self.store(("", "nodes", "", f"node-{i + 1}"), self.node(f"node-{i + 1}"), "ADDED")
            if args.stale_event:
                self.stale_failed_create()

    def node(self, name):
        return {"apiVersion": "v1", "kind": "Node",
                "metadata": {"name": name, "labels": {"kubernetes.io/hostname": name,
                                                      "kubernetes.io/os": "linux"}},
                "spec": {},
                "status": {"conditions": [{"type": "Ready", "status": "True", "reason": "KubeletReady"}],
                           "nodeInfo": {"kubeletVersion": "v" + self.args.version + ".0"},
                           "images": [{"names": [digest + hashlib.sha256(f"{name}/{i}".encode()).hexdigest(), tag],
                                       "sizeBytes": size}
                                      for i, (digest, tag, size) in enumerate(self.images)]}}

    def check(self, obj):
        if not self.checker:
            return
        self.checker.stdin.write(json.dumps({"object": obj}) + "\n")
        self.checker.stdin.flush()
        answer = json.loads(self.checker.stdout.readline())
        if not answer.get("ok"):
            raise Refused(answer["code"], answer["reason"], answer["message"], answer.get("details"))

    def store(self, key, obj, kind):
        """Takes obj over: neither the caller nor anyone else changes it afterwards, so the
        watch history and the JSON kept for answers share it."""
        self.revision += 1
        if kind == "DELETED":
            # The stored object is in the history already: the deletion gets its own copy.
            obj = dict(obj, metadata=dict(obj.get("metadata", {})))
        obj.setdefault("metadata", {})["resourceVersion"] = str(self.revision)
        self.encoded.pop(key, None)
        if kind == "DELETED":
            self.objects.pop(key, None)
        else:
            self.objects[key] = obj
        self.events.append((self.revision, kind, key, obj))
        self.lock.notify_all()
        return obj

    def keys(self, group, resource, namespace):
        return sorted(k for k in self.objects
                      if k[0] == group and k[1] == resource and (not namespace or k[2] == namespace))

    def items(self, group, resource, namespace):
        return [self.objects[k] for k in self.keys(group, resource, namespace)]

    def encoding(self, key):
        """The stored object's JSON."""
        data = self.encoded.get(key)
        if data is None:
            data = self.encoded[key] = dump(self.objects[key])
        return data

    def listing(self, group, resource, namespace, labels, fields):
        """A list answer's JSON, from the JSON kept of each object."""
        keys = [k for k in self.keys(group, resource, namespace)
                if labels(self.objects[k]["metadata"].get("labels", {})) and fields(self.objects[k])]
        kind = BY_RESOURCE[(group, resource)][3]
        head = dump({"kind": kind + "List", "apiVersion": f"{group}/v1" if group else "v1",
                     "metadata": {"resourceVersion": str(self.revision)}})
        return head[:-1] + b',"items":[' + b",".join(self.encoding(k) for k in keys) + b"]}"

    # -- writes

    def create(self, group, resource, namespace, obj, dry_run):
        _, version, _, kind, namespaced, _ = BY_RESOURCE[(group, resource)]
        meta = obj.setdefault("metadata", {})
        name = meta.get("name", "")
        if namespaced:
            meta["namespace"] = namespace
            if ("", "namespaces", "", namespace) not in self.objects:
                raise Refused(404, "NotFound", f'namespaces "{namespace}" not found',
                              {"name": namespace, "kind": "namespaces"})
        if resource == "clusterroles" and self.args.scenario == "forbidden":
            raise Refused(403, "Forbidden",
                          f'clusterroles.rbac.authorization.k8s.io "{name}" is forbidden: User "test" cannot create '
                          'resource "clusterroles" in API group "rbac.authorization.k8s.io" at the cluster scope',
                          {"name": name, "group": "rbac.authorization.k8s.io", "kind": "clusterroles"})
        key = (group, resource, namespace if namespaced else "", name)
        if key in self.objects:
            raise Refused(409, "AlreadyExists", f'{resource}{"." + group if group else ""} "{name}" already exists',
                          {"name": name, "group": group, "kind": resource})
        self.check(obj)
        self.complete(resource, obj)
        meta.update({"uid": str(uuid.uuid4()), "creationTimestamp": now_text(), "generation": 1})
        applied(resource, obj)
        if not dry_run:
            self.store(key, obj, "ADDED")
            self.changed(key, obj)
        return obj

    def patch(self, group, resource, namespace, name, body, content_type, dry_run):
        key = self.key(group, resource, namespace, name)
        old = self.get(key)
        if "strategic-merge-patch" in content_type:
            new = strategic_merge(old, body)
        elif "merge-patch" in content_type:
            new = merge_patch(old, body)
        else:
            raise Refused(415, "UnsupportedMediaType", f"the body of the request was in an unknown format: {content_type}")
        self.check(new)
        if resource in ("daemonsets", "deployments") and new.get("spec", {}).get("selector") != old.get("spec", {}).get("selector"):
            kind = BY_RESOURCE[(group, resource)][3]
            labels = ", ".join(f'"{k}":"{v}"' for k, v in sorted(new["spec"].get("selector", {}).get("matchLabels", {}).items()))
            message = (f"Invalid value: v1.LabelSelector{{MatchLabels:map[string]string{{{labels}}}, "
                       "MatchExpressions:[]v1.LabelSelectorRequirement(nil)}: field is immutable")
            raise Refused(422, "Invalid", f'{kind}.{group} "{name}" is invalid: spec.selector: {message}',
                          {"name": name, "group": group, "kind": kind,
                           "causes": [{"reason": "FieldValueInvalid", "message": message, "field": "spec.selector"}]})
        self.complete(resource, new)
        for field in ("uid", "creationTimestamp", "generation", "namespace", "name"):
            if field in old["metadata"]:
                new["metadata"][field] = old["metadata"][field]
        if new.get("spec") != old.get("spec") or new.get("data") != old.get("data"):
            new["metadata"]["generation"] = old["metadata"].get("generation", 1) + 1
        applied(resource, new)
        if not dry_run:
            self.store(key, new, "MODIFIED")
            if new["metadata"]["generation"] != old["metadata"].get("generation"):
                self.changed(key, new)
        return new

    def delete(self, group, resource, namespace, name, dry_run):
        key = self.key(group, resource, namespace, name)
        obj = self.get(key)
        if not dry_run:
            if resource == "namespaces":
                for k in [k for k in self.objects if k[2] == name]:
                    self.store(k, self.objects[k], "DELETED")
            if resource in ("daemonsets", "deployments"):
                self.remove_pods(name)
            obj = self.store(key, obj, "DELETED")
        return obj

    def key(self, group, resource, namespace, name):
        return (group, resource, namespace if BY_RESOURCE[(group, resource)][4] else "", name)

    def stored(self, key):
        """The stored object itself, not to be changed."""
        if key not in self.objects:
            group, resource, _, name = key
            raise Refused(404, "NotFound", f'{resource}{"." + group if group else ""} "{name}" not found',
                          {"name": name, "group": group, "kind": resource})
        return self.objects[key]

    def get(self, key):
        return copy.deepcopy(self.stored(key))

    def complete(self, resource, obj):
        if resource == "secrets" and "stringData" in obj:
            data = obj.setdefault("data", {})
            for k, v in obj.pop("stringData").items():
                data[k] = base64.b64encode(v.encode()).decode()
        if resource == "namespaces":
            obj["status"] = {"phase": "Active"}

    # -- the controller

    def changed(self, key, workload):
        """A workload's spec changed: its pods are replaced and its status goes stale."""
        if key[1] not in ("daemonsets", "deployments"):
            return
        self.reads[key] = 0
        name = key[3]
        self.remove_pods(name)
        scenario = self.args.scenario
        if key[1] == "daemonsets" and scenario == "podsecurity":
            self.event(workload, "FailedCreate",
                       f'Error creating: pods "{name}-{self.suffix(name, "x")}" is forbidden: violates PodSecurity '
                       '"baseline:latest": host namespaces (hostNetwork=true), hostPath volumes (volume "varlog")')
            return
        generation = workload["metadata"]["generation"]
        for node in self.items("", "nodes", ""):
            node_name = node["metadata"]["name"]
            pod_name = f"{name}-{self.suffix(name, node_name, generation)}"
            if key[1] == "deployments":
                if node_name != "node-1":
                    continue
                pod_name = f"{name}-{self.suffix(name, generation)}{self.suffix(generation, name)}-{self.suffix(name, 'p', generation)}"
            # Five letters do not name a thousand pods apart: a name already taken gets another.
            tries = 0
            while ("", "pods", NS, pod_name) in self.objects:
                tries += 1
                pod_name = f"{name}-{self.suffix(name, node_name, generation, tries)}"
            self.add_pod(workload, pod_name, node_name)
        if key[1] == "daemonsets" and scenario == "crashloop" and self.args.events:
            pods = [o for o in self.items("", "pods", NS) if o["metadata"]["labels"].get("app") == name]
            for i in range(self.args.events):
                pod = pods[i % len(pods)]["metadata"]
                self.event({"kind": "Pod", "metadata": {"name": pod["name"]}}, "BackOff",
                           f"Back-off restarting failed container {name} in pod {pod['name']}_{NS}({pod['uid']})",
                           api_version="v1", unique=i)

    def suffix(self, *parts):
        digest = hashlib.sha256("/".join(map(str, parts)).encode()).hexdigest()
        return "".join("bcdfghjklmnpqrstvwxz2456789"[int(c, 16) % 27] for c in digest[:10])[:5]

    def failing(self, workload_name):
        scenario = self.args.scenario
        if scenario == "crashloop" and workload_name == NODE_AGENT:
            return "crashloop"
        if scenario == "imagepull" and workload_name == CLUSTER_AGENT:
            return "imagepull"
        return None

    def add_pod(self, workload, pod_name, node_name):
        template = workload["spec"]["template"]
        failure = self.failing(workload["metadata"]["name"])
        statuses = []
        for c in template["spec"].get("containers", []):
            st = {"name": c["name"], "image": c.get("image", ""), "imageID": "", "ready": True,
                  "restartCount": 0, "started": True, "state": {"running": {"startedAt": now_text()}}}
            if failure == "crashloop" and c is template["spec"]["containers"][0]:
                restarts = 1 if self.args.backoff else 4
                st.update(ready=False, started=False, restartCount=restarts, state={"waiting": {
                    "reason": "CrashLoopBackOff",
                    "message": f"back-off {back_off(restarts)} restarting failed container={c['name']} pod={pod_name}_{NS}"}},
                    lastState={"terminated": {"exitCode": 1, "reason": "Error"}})
                self.logs[(pod_name, c["name"], True)] = (
                    "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:166\tSetting up own telemetry...\n"
                    "Error: failed to get config: cannot unmarshal the configuration: decoding failed\n")
            if failure == "imagepull":
                st.update(ready=False, started=False, state={"waiting": {
                    "reason": "ImagePullBackOff",
                    "message": f'Back-off pulling image "{c.get("image", "")}"'}})
            if self.args.ready_after and st["ready"]:
                st["ready"] = False
            statuses.append(st)
        ready = all(s["ready"] for s in statuses)
        pod = {"apiVersion": "v1", "kind": "Pod",
               "metadata": {"name": pod_name, "namespace": NS, "uid": str(uuid.uuid4()),
                            "creationTimestamp": now_text(),
                            "labels": dict(template.get("metadata", {}).get("labels", {})),
                            "ownerReferences": [{"kind": workload["kind"], "name": workload["metadata"]["name"]}]},
               # Shared with the workload, which is never changed in place either.
               "spec": template["spec"] | {"nodeName": node_name},
               "status": {"phase": "Running" if failure != "imagepull" else "Pending",
                          "podIP": "10.244.0.%d" % (len(self.objects) % 250 + 2),
                          "conditions": [{"type": "PodScheduled", "status": "True"},
                                         {"type": "Ready", "status": "True" if ready else "False"}],
                          "containerStatuses": statuses}}
        self.store(("", "pods", NS, pod_name), pod, "ADDED")
        if self.args.backoff and failure == "crashloop":
            self.later(10, self.crash_again, pod_name, pod["metadata"]["uid"], 2)
        if self.args.ready_after and failure is None:
            timer = threading.Timer(self.args.ready_after, self.ripen, [pod_name, pod["metadata"]["uid"]])
            timer.daemon = True
            timer.start()
        refused = self.args.scenario == "exporter401"
        for c in template["spec"].get("containers", []):
            self.logs.setdefault((pod_name, c["name"], False), "started\n")
        if refused:
            first = template["spec"]["containers"][0]["name"]
            self.logs[(pod_name, first, False)] = (
                "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:239\tEverything is ready. "
                "Begin running and processing data.\n"
                "2026-01-05T10:00:30.200Z\terror\texporterhelper/queue_sender.go:92\tExporting failed. Dropping "
                'data.\t{"kind": "exporter", "data_type": "metrics", "name": "otlphttp", "error": "not retryable '
                "error: Permanent error: rpc error: code = Unauthenticated desc = error exporting items, request to "
                'http://127.0.0.1:4318/v1/metrics responded with HTTP Status Code 401", "dropped_items": 120}\n')
        node_agent = workload["metadata"]["name"] == NODE_AGENT
        self.metrics[pod_name] = metrics_page(0 if refused else 120, 120 if refused else 0,
                                              0 if refused else 40, 40 if refused else 0,
                                              120 if node_agent else None)
        self.kubelet_unresolved(workload, pod_name, node_name)

    def kubelet_unresolved(self, workload, pod_name, node_name):
        """The nodenames scenario: node names do not resolve inside pods, so a per-node agent whose
        configuration addresses its kubelet by K8S_NODE_NAME scrapes nothing and ships only pod
        logs; its log has the scrape controller's line as the collector 0.113 writes it. One that
        addresses it through K8S_NODE_IP (and is given that variable) sends as usual."""
        if self.args.scenario != "nodenames" or workload["metadata"]["name"] != NODE_AGENT:
            return
        config = self.objects.get(("", "configmaps", NS, "zdr-k8s-agent-config"), {})
        by_ip = "${env:K8S_NODE_IP}" in config.get("data", {}).get("config.yaml", "")
        given = any(e.get("name") == "K8S_NODE_IP"
                    for e in workload["spec"]["template"]["spec"]["containers"][0].get("env", []))
        if by_ip and given:
            return
        self.metrics[pod_name] = metrics_page(0, 0, 40, 0, 0, 0)
        self.logs[(pod_name, NODE_AGENT, False)] = (
            "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:239\tEverything is ready. "
            "Begin running and processing data.\n"
            "2026-01-05T10:00:00.300Z\terror\tscraperhelper/scrapercontroller.go:197\tError scraping metrics\t"
            '{"kind": "receiver", "name": "kubeletstats", "data_type": "metrics", "error": "Get '
            f'\\"https://{node_name}:10250/stats/summary\\": dial tcp: lookup {node_name} on 10.96.0.10:53: '
            'no such host", "scraper": "kubeletstats"}\n')

    def stale_failed_create(self):
        """A refusal of the per-node agent's pods left from an earlier run, an hour before this one."""
        earlier = (now() - datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        name = f"{NODE_AGENT}.stale"
        self.store(("", "events", NS, name), {
            "apiVersion": "v1", "kind": "Event", "type": "Warning", "reason": "FailedCreate", "count": 12,
            "message": f'Error creating: pods "{NODE_AGENT}-x" is forbidden: violates PodSecurity "baseline:latest": '
                       'host namespaces (hostPID=true)',
            "metadata": {"name": name, "namespace": NS, "creationTimestamp": earlier},
            "involvedObject": {"apiVersion": "apps/v1", "kind": "DaemonSet", "name": NODE_AGENT, "namespace": NS},
            "firstTimestamp": earlier, "lastTimestamp": earlier}, "ADDED")

    def later(self, seconds, call, *args):
        timer = threading.Timer(seconds, call, args)
        timer.daemon = True
        timer.start()

    def crash_again(self, pod_name, uid, restarts):
        """The kubelet's back-off has passed: the container starts, fails at once, and waits
        twice as long before the next start."""
        with self.lock:
            key = ("", "pods", NS, pod_name)
            old = self.objects.get(key)
            if not old or old["metadata"]["uid"] != uid:
                return
            pod = copy.deepcopy(old)
            st = pod["status"]["containerStatuses"][0]
            st["restartCount"] = restarts
            st["state"]["waiting"]["message"] = (
                f"back-off {back_off(restarts)} restarting failed container={st['name']} pod={pod_name}_{NS}")
            self.store(key, pod, "MODIFIED")
            self.later(min(10 * 2 ** (restarts - 1), 300), self.crash_again, pod_name, uid, restarts + 1)

    def ripen(self, pod_name, uid):
        """A pod's readiness delay has passed: it becomes ready, and so does its share of the
        workload's status, once that has caught up with the spec."""
        with self.lock:
            key = ("", "pods", NS, pod_name)
            old = self.objects.get(key)
            if not old or old["metadata"]["uid"] != uid:
                return
            pod = copy.deepcopy(old)
            for st in pod["status"]["containerStatuses"]:
                st["ready"] = True
            for cond in pod["status"]["conditions"]:
                if cond["type"] == "Ready":
                    cond["status"] = "True"
            self.store(key, pod, "MODIFIED")
            for ref in pod["metadata"].get("ownerReferences", []):
                resource = "daemonsets" if ref["kind"] == "DaemonSet" else "deployments"
                workload = ("apps", resource, NS, ref["name"])
                if workload in self.objects and workload not in self.reads:
                    self.refresh(workload)

    def remove_pods(self, workload_name):
        for k, o in list(self.objects.items()):
            if k[1] == "pods" and any(r.get("name") == workload_name
                                      for r in o["metadata"].get("ownerReferences", [])):
                self.store(k, o, "DELETED")

    def event(self, workload, reason, message, api_version="apps/v1", unique=None):
        name = f"{workload['metadata']['name']}.{self.suffix(reason, self.revision, unique)}"
        ev = {"apiVersion": "v1", "kind": "Event", "type": "Warning", "reason": reason, "message": message,
              "count": 1, "metadata": {"name": name, "namespace": NS, "creationTimestamp": now_text()},
              "involvedObject": {"apiVersion": api_version, "kind": workload["kind"],
                                 "name": workload["metadata"]["name"], "namespace": NS},
              "lastTimestamp": now_text()}
        self.store(("", "events", NS, name), ev, "ADDED")

    def settle(self, key):
        """Called on every read of a workload: brings its status up to date when it is due."""
        if key[1] not in ("daemonsets", "deployments") or key not in self.objects or key not in self.reads:
            return
        self.reads[key] += 1
        if self.reads[key] < self.args.settle_reads:
            return
        del self.reads[key]
        self.refresh(key)

    def refresh(self, key):
        """Brings a workload's status up to date with its pods."""
        obj = self.objects[key]
        name, generation = obj["metadata"]["name"], obj["metadata"]["generation"]
        pods = [o for o in self.items("", "pods", NS)
                if any(r.get("name") == name for r in o["metadata"].get("ownerReferences", []))]
        ready = sum(all(s["ready"] for s in p["status"]["containerStatuses"]) for p in pods)
        observed = generation - 1 if key[1] == "daemonsets" and self.args.scenario == "lagging" else generation
        if key[1] == "daemonsets":
            desired = 0 if self.args.scenario == "podsecurity" else len(self.items("", "nodes", ""))
            new = {"observedGeneration": observed, "desiredNumberScheduled": desired,
                   "currentNumberScheduled": len(pods), "updatedNumberScheduled": len(pods),
                   "numberReady": ready, "numberAvailable": ready, "numberMisscheduled": 0}
            if ready < desired:
                new["numberUnavailable"] = desired - ready
        else:
            new = {"observedGeneration": observed, "replicas": len(pods), "updatedReplicas": len(pods)}
            if ready:
                new.update(readyReplicas=ready, availableReplicas=ready)
            else:
                new["unavailableReplicas"] = len(pods)
        if obj.get("status") != new:
            obj = copy.deepcopy(obj)
            obj["status"] = new
            self.store(key, obj, "MODIFIED")


def back_off(restarts):
    """The kubelet's wait before the next start after this many restarts, as Go prints it:
    10 s after the first, doubling up to 5 minutes."""
    seconds = min(10 * 2 ** (restarts - 1), 300)
    return f"{seconds // 60}m{seconds % 60}s" if seconds >= 60 else f"{seconds}s"


def applied(resource, obj):
    """A workload written by kubectl's apply records it, with the server's time, in its managedFields."""
    if resource in ("daemonsets", "deployments"):
        obj["metadata"]["managedFields"] = [{"manager": "kubectl-client-side-apply", "operation": "Update",
                                             "apiVersion": "apps/v1", "time": now_text(),
                                             "fieldsType": "FieldsV1", "fieldsV1": {}}]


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


# --- tables for the plain `kubectl get` ---------------------------------------------------------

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


# --- discovery and OpenAPI ----------------------------------------------------------------------

def group_versions():
    seen = []
    for g, v, *_ in RESOURCES:
        if (g, v) not in seen:
            seen.append((g, v))
    return seen


def resource_list(group, version):
    resources = []
    for g, v, r, k, namespaced, short in RESOURCES:
        if (g, v) != (group, version):
            continue
        resources.append({"name": r, "singularName": k.lower(), "namespaced": namespaced, "kind": k,
                          "verbs": VERBS, **({"shortNames": short} if short else {})})
        if r == "pods":
            resources.append({"name": "pods/log", "singularName": "", "namespaced": True, "kind": "Pod",
                              "verbs": ["get"]})
    return {"kind": "APIResourceList", "apiVersion": "v1",
            "groupVersion": f"{group}/{version}" if group else version, "resources": resources}


def openapi_document(group, version):
    paths = {}
    for g, v, r, k, namespaced, _ in RESOURCES:
        if (g, v) != (group, version):
            continue
        prefix = f"/apis/{g}/{v}" if g else f"/api/{v}"
        path = f"{prefix}/namespaces/{{namespace}}/{r}/{{name}}" if namespaced else f"{prefix}/{r}/{{name}}"
        paths[path] = {"patch": {
            "operationId": f"patch{k}", "x-kubernetes-action": "patch",
            "x-kubernetes-group-version-kind": {"group": g, "version": v, "kind": k},
            "parameters": [{"name": "dryRun", "in": "query", "schema": {"type": "string"}},
                           {"name": "fieldManager", "in": "query", "schema": {"type": "string"}},
                           {"name": "fieldValidation", "in": "query", "schema": {"type": "string"}}],
            "responses": {"200": {"description": "OK"}}}}
    return {"openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v" + ARGS.version},
            "paths": paths, "components": {"schemas": {}}}


# The OpenAPI v2 document as kubectl 1.27 and 1.28 ask for it: protobuf, of gnostic's
# openapiv2/OpenAPIv2.proto (package openapi.v2), encoded here by hand. Only what those clients
# read is there: for each path the tool applies, its patch operation with the kind it is about
# (the x-kubernetes-group-version-kind extension, as YAML) and the query parameters, so that they
# find fieldValidation and leave validation to the server.
PROTOBUF_OPENAPI_V2 = "application/com.github.proto-openapi.spec.v2@v1.0+protobuf"


def pb_varint(n):
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def pb(field, value):
    """One length-delimited field (a string or an embedded message)."""
    data = value.encode() if isinstance(value, str) else value
    return pb_varint(field << 3 | 2) + pb_varint(len(data)) + data


def openapi_v2_protobuf():
    paths = b""
    for g, v, r, k, namespaced, _ in RESOURCES:
        prefix = f"/apis/{g}/{v}" if g else f"/api/{v}"
        path = f"{prefix}/namespaces/{{namespace}}/{r}/{{name}}" if namespaced else f"{prefix}/{r}/{{name}}"
        # ParametersItem.parameter > Parameter.non_body_parameter > NonBodyParameter.query_parameter_sub_schema
        # > QueryParameterSubSchema{in = 2, name = 4, type = 6}
        params = b"".join(pb(8, pb(1, pb(2, pb(3, pb(2, "query") + pb(4, name) + pb(6, "string")))))
                          for name in ("dryRun", "fieldManager", "fieldValidation"))
        # NamedAny{name = 1, value = Any{yaml = 2}}
        gvk = pb(13, pb(1, "x-kubernetes-group-version-kind") +
                 pb(2, pb(2, f'group: "{g}"\nkind: {k}\nversion: {v}\n')))
        operation = pb(5, f"patch{k}") + params + gvk  # Operation{operation_id = 5, parameters = 8, vendor_extension = 13}
        paths += pb(2, pb(1, path) + pb(2, pb(8, operation)))  # Paths.path > NamedPathItem{name, value > PathItem.patch}
    info = pb(1, "Kubernetes") + pb(2, "v" + ARGS.version)
    return pb(1, "2.0") + pb(2, info) + pb(8, paths)  # Document{swagger, info, paths}


# --- HTTP ----------------------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this the body waits for the client's
    # delayed acknowledgement of the headers, some 40 ms per request.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self, code, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else dump(body)
        if ARGS.sizes:
            with LOG_LOCK, open(ARGS.sizes, "a") as sizes:
                sizes.write(f"{self.command} {urlsplit(self.path).path} {len(data)}\n")
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def record(self, body):
        url = urlsplit(self.path)
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "contentType": self.headers.get("Content-Type", ""), "accept": self.headers.get("Accept", ""),
                 "userAgent": self.headers.get("User-Agent", ""),
                 "body": body}
        with LOG_LOCK, open(ARGS.log, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        text = raw.decode(errors="replace")
        self.record(text)
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        try:
            self.route(url.path.rstrip("/") or "/", query, json.loads(text) if text else None)
        except Refused as refused:
            self.answer(*refused.answer)
        except json.JSONDecodeError as e:
            self.answer(*status(400, "BadRequest", f"error decoding request body: {e}"))

    do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = handle_any

    def route(self, path, query, body):
        parts = path.strip("/").split("/")
        if path == "/version":
            major, minor = ARGS.version.split(".")[:2]
            return self.answer(200, {"major": major, "minor": minor, "gitVersion": f"v{major}.{minor}.0",
                                     "platform": "linux/amd64"})
        if path == "/api":
            return self.answer(200, {"kind": "APIVersions", "versions": ["v1"], "serverAddressByClientCIDRs": [
                {"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}]})
        if path == "/apis":
            groups = [{"name": g, "versions": [{"groupVersion": f"{g}/{v}", "version": v}],
                       "preferredVersion": {"groupVersion": f"{g}/{v}", "version": v}}
                      for g, v in group_versions() if g]
            return self.answer(200, {"kind": "APIGroupList", "apiVersion": "v1", "groups": groups})
        if path == "/openapi/v2":
            if PROTOBUF_OPENAPI_V2 not in self.headers.get("Accept", ""):
                return self.answer(*status(406, "NotAcceptable", "only the protobuf form is served"))
            # As a real server labels it: the media type asked for is no valid Content-Type.
            return self.answer(200, openapi_v2_protobuf(), "application/octet-stream")
        if path == "/openapi/v3":
            return self.answer(200, {"paths": {
                (f"apis/{g}/{v}" if g else f"api/{v}"): {"serverRelativeURL": f"/openapi/v3/{'apis/' + g if g else 'api'}/{v}?hash=1"}
                for g, v in group_versions()}})
        if parts[:2] == ["openapi", "v3"]:
            group, version = ("", parts[3]) if parts[2] == "api" else (parts[3], parts[4])
            return self.answer(200, openapi_document(group, version))
        if parts[0] == "api" and len(parts) >= 2:
            group, rest = "", parts[2:]
        elif parts[0] == "apis" and len(parts) >= 3:
            group, rest = parts[1], parts[3:]
        else:
            return self.answer(*status(404, "NotFound", "the server could not find the requested resource"))
        version = parts[1] if group == "" else parts[2]
        if not rest:
            if (group, version) not in group_versions():
                return self.answer(*status(404, "NotFound", "the server could not find the requested resource"))
            return self.answer(200, resource_list(group, version))
        namespace = ""
        if rest[0] == "namespaces" and len(rest) >= 3:
            namespace, rest = rest[1], rest[2:]
        resource, name, sub = rest[0], rest[1] if len(rest) > 1 else "", rest[2] if len(rest) > 2 else ""
        if (group, resource) not in BY_RESOURCE:
            return self.answer(*status(404, "NotFound", "the server could not find the requested resource"))
        if resource == "namespaces" and namespace and not name:
            name = namespace
        self.resource(group, resource, namespace, name, sub, query, body)

    def resource(self, group, resource, namespace, name, sub, query, body):
        dry_run = query.get("dryRun") == "All"
        method = self.command
        with CLUSTER.lock:
            if method == "GET" and query.get("watch") in ("true", "1"):
                return self.watch(group, resource, namespace, query)
            if method == "GET" and resource == "pods" and sub == "proxy":
                pod, _, port = name.partition(":")
                CLUSTER.stored(("", "pods", namespace, pod))
                page = CLUSTER.metrics.get(pod)
                if port != "8888" or self.path.split("/proxy/", 1)[1].split("?")[0] != "metrics" or page is None:
                    return self.answer(503, b"Error trying to reach service: dial tcp: connection refused\n",
                                       "text/plain")
                return self.answer(200, page.encode(), "text/plain; version=0.0.4; charset=utf-8")
            if method == "GET" and sub == "log":
                pod = CLUSTER.stored(("", "pods", namespace, name))
                container = query.get("container") or pod["spec"]["containers"][0]["name"]
                log = CLUSTER.logs.get((name, container, query.get("previous") == "true"))
                if log is None:
                    raise Refused(400, "BadRequest",
                                  f'previous terminated container "{container}" in pod "{name}" not found')
                if "tailLines" in query:
                    log = "".join(log.splitlines(True)[-int(query["tailLines"]):])
                return self.answer(200, log.encode(), "text/plain")
            if method == "GET" and name:
                key = CLUSTER.key(group, resource, namespace, name)
                CLUSTER.settle(key)
                obj = CLUSTER.stored(key)
                if "as=Table" in self.headers.get("Accept", ""):
                    return self.answer(200, table_of(resource, [obj]))
                return self.answer(200, CLUSTER.encoding(key))
            if method == "GET":
                labels = label_matcher(query.get("labelSelector"))
                fields = field_matcher(query.get("fieldSelector"))
                if "as=Table" in self.headers.get("Accept", ""):
                    items = [o for o in CLUSTER.items(group, resource, namespace)
                             if labels(o["metadata"].get("labels", {})) and fields(o)]
                    return self.answer(200, table_of(resource, items))
                return self.answer(200, CLUSTER.listing(group, resource, namespace, labels, fields))
            if method == "POST":
                return self.answer(201, CLUSTER.create(group, resource, namespace, body, dry_run))
            if method == "PATCH":
                return self.answer(200, CLUSTER.patch(group, resource, namespace, name, body,
                                                      self.headers.get("Content-Type", ""), dry_run))
            if method == "DELETE":
                dry_run = dry_run or "All" in ((body or {}).get("dryRun") or [])
                return self.answer(200, CLUSTER.delete(group, resource, namespace, name, dry_run))
        raise Refused(405, "MethodNotAllowed", "the server does not allow this method on the requested resource")

    def watch(self, group, resource, namespace, query):
        """Streams the changes after resourceVersion, chunked, until timeoutSeconds or until the
        client leaves. A watch of one workload counts as a read of it."""
        since = int(query.get("resourceVersion") or CLUSTER.revision)
        labels = label_matcher(query.get("labelSelector"))
        fields = field_matcher(query.get("fieldSelector"))
        field_selector = query.get("fieldSelector") or ""
        if field_selector.startswith("metadata.name="):
            CLUSTER.settle(CLUSTER.key(group, resource, namespace, field_selector.split("=", 1)[1]))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=float(query.get("timeoutSeconds") or 1800))
        try:
            while datetime.datetime.now() < deadline and not self.client_left():
                for revision, kind, (g, r, n, _), obj in CLUSTER.events:
                    if revision <= since or (g, r) != (group, resource) or (namespace and n != namespace):
                        continue
                    since = revision
                    if not fields(obj) or not labels(obj["metadata"].get("labels", {})):
                        continue
                    line = dump({"type": kind, "object": obj}) + b"\n"
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
                    self.wfile.flush()
                CLUSTER.lock.wait(0.5)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def client_left(self):
        """Whether the client has closed its side (a watch request has no more to send)."""
        readable, _, _ = select.select([self.connection], [], [], 0)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True


def main():
    global ARGS, CLUSTER, LOG_LOCK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--version", default="1.32")
    parser.add_argument("--scenario", default="healthy",
                        choices=["healthy", "crashloop", "imagepull", "podsecurity", "lagging", "exporter401",
                                 "forbidden", "nodenames"])
    parser.add_argument("--stale-event", action="store_true",
                        help="a FailedCreate warning event left from an earlier run, before this one's apply")
    parser.add_argument("--nodes", type=int, default=1)
    parser.add_argument("--images", type=int, default=0, help="images listed in each node's status")
    parser.add_argument("--events", type=int, default=0, help="BackOff warning events in the crashloop scenario")
    parser.add_argument("--sizes", default="", help="a file for the bytes of every answer")
    parser.add_argument("--settle-reads", type=int, default=1)
    parser.add_argument("--backoff", action="store_true",
                        help="crashloop: the first restart at once, then the kubelet's back-off (10 s, 20 s, ...)")
    parser.add_argument("--ready-after", type=float, default=0,
                        help="seconds from a pod's creation to its readiness")
    parser.add_argument("--schema-dir", default="")
    parser.add_argument("--clock", type=lambda t: datetime.datetime.fromisoformat(t.replace("Z", "+00:00")),
                        help="a fixed time for every timestamp and age, so listings do not change")
    ARGS = parser.parse_args()
    LOG_LOCK = threading.Lock()
    CLUSTER = Cluster(ARGS)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(ARGS.port_file + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.rename(ARGS.port_file + ".tmp", ARGS.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
