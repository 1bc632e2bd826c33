"""The object store: objects kept as a real server keeps them, with the revisions a watch
follows, and the writes with their patch and dry-run semantics. What the cluster does after a
write (the controller) is the subclass's: changed() and admit() are its hooks."""

import base64
import copy
import json
import os
import subprocess
import threading
import uuid

from .answers import Refused, dump
from .clock import now_text
from .patch import merge_patch, strategic_merge
from .resources import BY_RESOURCE


class Store:
    def __init__(self, schema_dir):
        self.lock = threading.Condition()
        self.objects = {}  # (group, resource, namespace, name) -> object, never changed in place
        self.encoded = {}  # key -> the object's JSON, kept until the object changes
        self.revision = 1
        self.events = []  # (revision, type, key, object), for watches
        self.checker = None
        if schema_dir:
            here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
            script = os.path.join(here, "kube_schema_check.js")
            self.checker = subprocess.Popen(["node", script, schema_dir], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)
            # Its first line says whether it loaded the schema: a checker that cannot is the
            # server's failure to start, with the checker's reason, not a refusal of objects.
            first = self.checker.stdout.readline()
            try:
                said = json.loads(first)
            except ValueError:
                said = {"error": f"the schema check said {first!r} instead of whether it is ready"}
            if not said.get("ready"):
                self.checker.wait()
                raise SystemExit(said.get("error", first))

    def admit(self, resource, name):
        """A hook before a create is stored: raises Refused to refuse it."""

    def changed(self, key, obj):
        """A hook after an object's spec changed (created, or patched to a new generation)."""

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
        self.admit(resource, name)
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
        return self.overwrite(key, resource, old, new, dry_run)

    def replace(self, group, resource, namespace, name, obj, dry_run):
        """An update (PUT) of the whole object; the server's own metadata stays."""
        key = self.key(group, resource, namespace, name)
        old = self.get(key)
        self.check(obj)
        obj.setdefault("metadata", {})
        return self.overwrite(key, resource, old, obj, dry_run)

    def overwrite(self, key, resource, old, new, dry_run):
        """Stores new over old, keeping the server's own metadata; a changed spec or data is a
        new generation."""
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
    def remove_pods(self, workload_name):
        """Removes the workload's pods, and its ReplicaSets."""
        for k, o in list(self.objects.items()):
            if k[1] in ("pods", "replicasets") and any(r.get("name") == workload_name
                                      for r in o["metadata"].get("ownerReferences", [])):
                self.store(k, o, "DELETED")


def applied(resource, obj):
    """A workload written by kubectl's apply records it, with the server's time, in its managedFields;
    a Secret records each write so, as a real server does, which tells when its value last changed."""
    if resource in ("daemonsets", "deployments", "secrets"):
        obj["metadata"]["managedFields"] = [{"manager": "kubectl-client-side-apply", "operation": "Update",
                                             "apiVersion": "v1" if resource == "secrets" else "apps/v1",
                                             "time": now_text(),
                                             "fieldsType": "FieldsV1", "fieldsV1": {}}]
