"""Label and field selectors, as tests of an object."""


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



# The fields an API server lets a field selector of events name, as Kubernetes registers them in
# AddFieldLabelConversionsForEvent (kubernetes/kubernetes, pkg/apis/core/v1/conversion.go, at
# commit 0158de93ea1c864e552aa1fc9263fa6caf47f2d0). Any other is refused with 400 and
# "field label not supported: LABEL", so a selector the tool sends is checked as a real server
# checks it.
EVENT_FIELDS = frozenset({
    "involvedObject.kind", "involvedObject.namespace", "involvedObject.name",
    "involvedObject.uid", "involvedObject.apiVersion", "involvedObject.resourceVersion",
    "involvedObject.fieldPath", "reason", "reportingComponent", "source", "type",
    "metadata.namespace", "metadata.name",
})


def unsupported_field(group, resource, selector):
    """The first field of the selector a real API server refuses for the resource, or None."""
    if (group, resource) != ("", "events"):
        return None
    for term in split_top(selector or ""):
        label = term.replace("!=", "=").replace("==", "=").split("=", 1)[0].strip()
        if label not in EVENT_FIELDS:
            return label
    return None
