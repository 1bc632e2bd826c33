"""Field ownership as a real server tracks it in metadata.managedFields: the sets of fields each
manager owns (in the FieldsV1 form, "f:name" for a member, "k:{...}" for an item of a list keyed
by its merge key, "." for a map or item that is itself owned), the Update entries of plain writes
and the Apply entries of server-side apply, with its conflicts and the removal of fields an
applier no longer sets. See https://kubernetes.io/docs/reference/using-api/server-side-apply/."""

import copy
import json

from .answers import Refused
from .clock import now_text
from .patch import MERGE_KEYS

# Fields of no manager: the object's identity, what the server sets, and the status.
UNOWNED_TOP = {"apiVersion", "kind", "status"}
UNOWNED_META = {"name", "namespace", "uid", "resourceVersion", "generation", "creationTimestamp",
                "managedFields", "selfLink", "deletionTimestamp"}


def item_token(key, item):
    return "k:" + json.dumps({key: item[key]}, separators=(",", ":"), sort_keys=True)


def normal_token(token):
    """The same key of a list item however its JSON was spaced or ordered."""
    if token.startswith("k:"):
        return "k:" + json.dumps(json.loads(token[2:]), separators=(",", ":"), sort_keys=True)
    return token


def field_set(obj):
    """Every path of obj a manager would own by setting it: members and keyed items, nested."""
    paths = set()

    def walk(value, prefix, name):
        if isinstance(value, dict) and value:
            for k, v in value.items():
                walk(v, prefix + ("f:" + k,), k)
        elif (isinstance(value, list) and name in MERGE_KEYS and value
              and all(isinstance(i, dict) and MERGE_KEYS[name] in i for i in value)):
            for item in value:
                path = prefix + (item_token(MERGE_KEYS[name], item),)
                paths.add(path)
                walk(item, path, "")
        if prefix:
            paths.add(prefix)

    for k, v in obj.items():
        if k in UNOWNED_TOP:
            continue
        if k == "metadata":
            for mk, mv in v.items():
                if mk not in UNOWNED_META:
                    walk(mv, ("f:metadata", "f:" + mk), mk)
            continue
        walk(v, ("f:" + k,), k)
    return paths


def encode(paths):
    """The FieldsV1 trie of a set of paths."""
    trie = {}
    for path in paths:
        node = trie
        for token in path:
            node = node.setdefault(token, {})
    def mark(node, path):
        for token, child in node.items():
            if token == ".":
                continue
            if child and path + (token,) in paths:
                child["."] = {}
            mark(child, path + (token,))
    mark(trie, ())
    return trie


def decode(trie):
    paths = set()

    def walk(node, prefix):
        for token, child in node.items():
            if token == ".":
                paths.add(prefix)
                continue
            path = prefix + (normal_token(token),)
            if not child:
                paths.add(path)
            walk(child, path)

    walk(trie or {}, ())
    paths.discard(())
    return paths


def value_at(obj, path):
    """The value at a path, or None when obj has none there."""
    for token in path:
        if token.startswith("f:") and isinstance(obj, dict):
            obj = obj.get(token[2:])
        elif token.startswith("k:") and isinstance(obj, list):
            (key, wanted), = json.loads(token[2:]).items()
            obj = next((i for i in obj if isinstance(i, dict) and i.get(key) == wanted), None)
        else:
            return None
        if obj is None:
            return None
    return obj


def remove_at(obj, path):
    *parents, last = path
    parent = value_at(obj, parents) if parents else obj
    if last.startswith("f:") and isinstance(parent, dict):
        parent.pop(last[2:], None)
    elif last.startswith("k:") and isinstance(parent, list):
        (key, wanted), = json.loads(last[2:]).items()
        parent[:] = [i for i in parent if not (isinstance(i, dict) and i.get(key) == wanted)]


def entries(obj):
    return [dict(e) for e in obj.get("metadata", {}).get("managedFields", [])]


def entry(manager, operation, api_version, paths, time=None):
    return {"manager": manager, "operation": operation, "apiVersion": api_version,
            "time": time or now_text(), "fieldsType": "FieldsV1", "fieldsV1": encode(paths)}


def track_update(old, new, manager, api_version):
    """After a plain write (create, patch): the writer owns what it changed, taken from the
    managers that owned it; fields gone from the object are nobody's. Given managedFields that
    differ from the old ones replace them, as a real server takes them."""
    given = new.get("metadata", {}).get("managedFields")
    before = old.get("metadata", {}).get("managedFields") if old else None
    if old is not None and given is not None and given != before:
        return
    present = field_set(new)
    changed = {p for p in present if old is None or value_at(old, p) != value_at(new, p)}
    kept = []
    mine = set()
    for e in entries(old) if old else []:
        paths = (decode(e.get("fieldsV1")) & present) - changed
        if e["manager"] == manager and e["operation"] == "Update":
            mine = paths
            continue
        if paths:
            e["fieldsV1"] = encode(paths)
            kept.append(e)
        elif e["operation"] == "Apply":
            kept.append(dict(e, fieldsV1={}))
    mine |= changed
    if mine:
        kept.insert(0, entry(manager, "Update", api_version, mine))
    new.setdefault("metadata", {})["managedFields"] = kept


def conflict(name, kind, conflicts):
    causes = [{"reason": "FieldManagerConflict", "message": f'conflict with "{m}" using {v}', "field": f}
              for m, v, f in conflicts]
    lines = "\n".join(f'- conflict with "{m}" using {v}: {f}' for m, v, f in conflicts)
    message = (f"Apply failed with {len(conflicts)} conflict: {causes[0]['message']}: {conflicts[0][2]}"
               if len(conflicts) == 1 else f"Apply failed with {len(conflicts)} conflicts: {lines}")
    raise Refused(409, "Conflict", message, {"name": name, "kind": kind, "causes": causes})


def dotted(path):
    return "".join("." + t[2:] if t.startswith("f:") else "[" + t[2:] + "]" for t in path)


def apply(old, config, manager, force, api_version, kind, merge):
    """A server-side apply of config by manager over old (None when absent): the merged object,
    with the managers' entries; a Refused 409 for fields other managers set to other values,
    unless forced, when the applier takes them over. Fields the applier set before and no
    longer does are removed unless another manager owns them."""
    if not manager:
        raise Refused(400, "BadRequest", "PATCH, application/apply-patch+yaml requires fieldManager to be set")
    applied = field_set(config)
    leaves = {p for p in applied if not isinstance(value_at(config, p), (dict, list))}
    if old is None:
        new = copy.deepcopy(config)
        new.setdefault("metadata", {})["managedFields"] = [entry(manager, "Apply", api_version, applied)]
        return new
    others, mine, conflicts = [], None, []
    for e in entries(old):
        if e["manager"] == manager and e["operation"] == "Apply":
            mine = e
            continue
        paths = decode(e.get("fieldsV1"))
        clash = {p for p in leaves & paths if value_at(old, p) != value_at(config, p)}
        conflicts += [(e["manager"], e["apiVersion"], dotted(p)) for p in sorted(clash)]
        if clash and force:
            paths -= clash
        others.append((e, paths))
    if conflicts and not force:
        conflict(old["metadata"].get("name", ""), kind, conflicts)
    owned_elsewhere = set().union(*(p for _, p in others)) if others else set()
    before = decode(mine.get("fieldsV1")) if mine else set()
    base = copy.deepcopy(old)
    # Deepest first, so an item goes after its members.
    for path in sorted(before - applied, key=len, reverse=True):
        if not any(o[:len(path)] == path for o in owned_elsewhere):
            remove_at(base, path)
    new = merge(base, config)
    kept = []
    for e, paths in others:
        if paths or e["operation"] == "Apply":
            kept.append(dict(e, fieldsV1=encode(paths)))
    kept.insert(0, entry(manager, "Apply", api_version, applied))
    new["metadata"]["managedFields"] = kept
    return new


def unchanged(old, new):
    """Whether a write changes nothing but the times of managers' entries: a real server then
    stores nothing, and the resourceVersion stays."""
    def timeless(obj):
        obj = copy.deepcopy(obj)
        for e in obj.get("metadata", {}).get("managedFields", []):
            e.pop("time", None)
        return obj
    return old is not None and timeless(old) == timeless(new)
