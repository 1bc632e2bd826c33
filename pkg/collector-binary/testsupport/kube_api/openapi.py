"""The OpenAPI documents kubectl reads before it patches: v3 as JSON, v2 as protobuf."""

from .resources import RESOURCES

def openapi_document(group, version, server_version):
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
    return {"openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v" + server_version},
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


def openapi_v2_protobuf(server_version):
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
    info = pb(1, "Kubernetes") + pb(2, "v" + server_version)
    return pb(1, "2.0") + pb(2, info) + pb(8, paths)  # Document{swagger, info, paths}
