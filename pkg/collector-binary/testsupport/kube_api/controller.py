"""The controller that stands in for the cluster: the seeded nodes, one pod of every DaemonSet per
node and one of every Deployment, their logs and metrics pages, and the workloads' status, as
the scenario says."""

import copy
import hashlib
import threading
import uuid

from .clock import now_text
from .resources import CLUSTER_AGENT, NODE_AGENT, NS
from .scenarios import (CRASHLOOP_LOG, EXPIRED_LOG, EXPORTER401_LOG, agent_metrics, back_off, metrics_page,
                        refuse_cluster_role, stale_failed_create)
from .store import Store


class Cluster(Store):
    def __init__(self, args):
        super().__init__(args.schema_dir)
        self.args = args
        self.logs = {}  # (pod, container, previous) -> text
        self.metrics = {}  # pod -> its metrics page at a read: a function of the reads so far
        self.metric_reads = {}  # pod -> reads of its metrics page
        self.reads = {}  # workload key -> reads since its spec changed
        # The image names and sizes every node lists, apart from the digest, which is the node's own.
        self.images = [(f"registry.local/team-{i}/service-{i}@sha256:", f"registry.local/team-{i}/service-{i}:v1.{i}.0",
                        10_000_000 + i) for i in range(args.images)]
        with self.lock:
            for name in args.namespace:
                self.store(("", "namespaces", "", name), self.namespace(name), "ADDED")
            for i in range(args.nodes):
                self.store(("", "nodes", "", f"node-{i + 1}"), self.node(f"node-{i + 1}"), "ADDED")
            if args.stale_event:
                self.stale_failed_create()

    def namespace(self, name):
        return {"apiVersion": "v1", "kind": "Namespace",
                "metadata": {"name": name, "uid": str(uuid.uuid4()), "creationTimestamp": now_text(),
                             "labels": {"kubernetes.io/metadata.name": name}},
                "spec": {"finalizers": ["kubernetes"]}, "status": {"phase": "Active"}}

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

    def admit(self, resource, name):
        if resource == "clusterroles" and self.args.scenario == "forbidden":
            refuse_cluster_role(name)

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
                self.logs[(pod_name, c["name"], True)] = CRASHLOOP_LOG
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
        for c in template["spec"].get("containers", []):
            self.logs.setdefault((pod_name, c["name"], False), "started\n")
        refusal = {"exporter401": EXPORTER401_LOG, "expired": EXPIRED_LOG}.get(self.args.scenario)
        if refusal:
            self.logs[(pod_name, template["spec"]["containers"][0]["name"], False)] = refusal
        node_agent = workload["metadata"]["name"] == NODE_AGENT
        scenario = self.args.scenario
        self.metrics[pod_name] = lambda reads: agent_metrics(scenario, node_agent, reads)
        self.kubelet_unresolved(workload, pod_name, node_name)

    def metrics_page(self, pod_name):
        """The page of a pod at this read of it, None for a pod that serves none."""
        page = self.metrics.get(pod_name)
        if page is None:
            return None
        self.metric_reads[pod_name] = self.metric_reads.get(pod_name, 0) + 1
        return page(self.metric_reads[pod_name])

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
        # The scrape fails at every collection: its errored points mount up.
        self.metrics[pod_name] = lambda reads: metrics_page(0, 0, 40 * reads, 0, 0, 831 * reads)
        self.logs[(pod_name, NODE_AGENT, False)] = (
            "2026-01-05T10:00:00.100Z\tinfo\tservice@v0.113.0/service.go:239\tEverything is ready. "
            "Begin running and processing data.\n"
            "2026-01-05T10:00:00.300Z\terror\tscraperhelper/scrapercontroller.go:197\tError scraping metrics\t"
            '{"kind": "receiver", "name": "kubeletstats", "data_type": "metrics", "error": "Get '
            f'\\"https://{node_name}:10250/stats/summary\\": dial tcp: lookup {node_name} on 10.96.0.10:53: '
            'no such host", "scraper": "kubeletstats"}\n')

    def stale_failed_create(self):
        """A refusal of the per-node agent's pods left from an earlier run, an hour before this one."""
        name = f"{NODE_AGENT}.stale"
        self.store(("", "events", NS, name), stale_failed_create(name), "ADDED")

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
        if key[1] == "deployments":
            self.replica_set(obj, len(pods), ready)

    def replica_set(self, deployment, pods, ready):
        """The Deployment's ReplicaSet of its current template, with the status of its pods."""
        name, generation = deployment["metadata"]["name"], deployment["metadata"]["generation"]
        template_hash = f"{self.suffix(name, generation)}{self.suffix(generation, name)}"
        key = ("apps", "replicasets", NS, f"{name}-{template_hash}")
        template = copy.deepcopy(deployment["spec"]["template"])
        labels = template.setdefault("metadata", {}).setdefault("labels", {})
        labels["pod-template-hash"] = template_hash
        old = self.objects.get(key)
        rs = {"apiVersion": "apps/v1", "kind": "ReplicaSet",
              "metadata": {"name": key[3], "namespace": NS,
                           "uid": old["metadata"]["uid"] if old else str(uuid.uuid4()),
                           "creationTimestamp": now_text(), "generation": 1, "labels": dict(labels),
                           "ownerReferences": [{"apiVersion": "apps/v1", "kind": "Deployment", "name": name,
                                                "uid": deployment["metadata"]["uid"], "controller": True,
                                                "blockOwnerDeletion": True}]},
              "spec": {"replicas": deployment["spec"].get("replicas", 1),
                       "selector": deployment["spec"]["selector"], "template": template},
              "status": {"replicas": pods, "fullyLabeledReplicas": pods, "readyReplicas": ready,
                         "availableReplicas": ready, "observedGeneration": 1}}
        if not old or old["status"] != rs["status"]:
            self.store(key, rs, "MODIFIED" if old else "ADDED")
