"""The patches kubectl sends: the strategic merge patch of client-side apply, the JSON merge
patch, and the JSON patch (RFC 6902) of its move from client-side to server-side apply."""

import copy

# Merge keys of the lists a strategic merge patch merges instead of replacing.
MERGE_KEYS = {
    "containers": "name", "initContainers": "name", "env": "name", "volumes": "name",
    "volumeMounts": "mountPath", "ports": "containerPort", "imagePullSecrets": "name",
}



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


def json_patch(target, operations):
    """Applies add, replace, remove and test operations; a failed test is a Refused 422."""
    from .answers import Refused
    result = copy.deepcopy(target)
    for op in operations:
        *parents, last = [t.replace("~1", "/").replace("~0", "~") for t in op["path"].split("/")[1:]]
        node = result
        for token in parents:
            node = node[int(token)] if isinstance(node, list) else node.setdefault(token, {})
        if isinstance(node, list):
            last = len(node) if last == "-" else int(last)
        kind = op["op"]
        if kind == "test":
            current = node[last] if (isinstance(node, list) and last < len(node)) or (isinstance(node, dict) and last in node) else None
            if current != op.get("value"):
                raise Refused(422, "Invalid", f"the server rejected our request due to an error in our request: "
                              f"testing value {op['path']} failed")
        elif kind == "remove":
            del node[last]
        elif kind == "add" and isinstance(node, list):
            node.insert(last, copy.deepcopy(op["value"]))
        elif kind in ("add", "replace"):
            node[last] = copy.deepcopy(op["value"])
    return result
