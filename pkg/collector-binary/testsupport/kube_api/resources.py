"""The kinds the server serves, and their discovery documents."""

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
    # Read by helm's wait, which judges a Deployment by its newest ReplicaSet.
    ("apps", "v1", "replicasets", "ReplicaSet", True, ["rs"]),
    ("rbac.authorization.k8s.io", "v1", "clusterroles", "ClusterRole", False, []),
    ("rbac.authorization.k8s.io", "v1", "clusterrolebindings", "ClusterRoleBinding", False, []),
    # Read by the pre-flight when a priority class is given.
    ("scheduling.k8s.io", "v1", "priorityclasses", "PriorityClass", False, ["pc"]),
]
BY_RESOURCE = {(g, r): (g, v, r, k, n, s) for g, v, r, k, n, s in RESOURCES}
VERBS = ["create", "delete", "get", "list", "patch", "update", "watch"]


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

