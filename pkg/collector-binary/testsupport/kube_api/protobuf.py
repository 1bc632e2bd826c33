"""Request bodies in the Kubernetes protobuf encoding, as clients built on client-go's typed
clients send them (helm writes its release records so, with no JSON fallback): the "k8s\\0"
envelope around a runtime.Unknown, whose raw bytes are the object's message. Only the kinds
such a client writes here are read (Secret and ConfigMap), with the metadata fields a client
sets; the field numbers are those of k8s.io/api's generated.proto files."""

import base64

PROTOBUF = "application/vnd.kubernetes.protobuf"
MAGIC = b"k8s\x00"


class Undecodable(ValueError):
    pass


def fields(data):
    """(number, value) of each field of a message: an int for a varint, bytes for a length."""
    at = 0

    def varint():
        nonlocal at
        shift = value = 0
        while True:
            if at >= len(data):
                raise Undecodable("truncated varint")
            byte = data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    while at < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            yield number, varint()
        elif wire == 2:
            length = varint()
            if at + length > len(data):
                raise Undecodable("truncated field")
            yield number, data[at:at + length]
            at += length
        elif wire in (1, 5):
            width = 8 if wire == 1 else 4
            yield number, data[at:at + width]
            at += width
        else:
            raise Undecodable(f"wire type {wire} of field {number}")


def entry(data):
    """A map entry's key and value (fields 1 and 2)."""
    got = dict(fields(data))
    return got.get(1, b"").decode(), got.get(2, b"")


# Each message read, as field number: (JSON name, form). Forms: "meta" an ObjectMeta, "text" a
# string, "bool", "list" a repeated string, "texts" a map of strings, "bytes" a map of bytes (in
# JSON as base64).
OBJECT_META = {1: ("name", "text"), 2: ("generateName", "text"), 3: ("namespace", "text"),
               5: ("uid", "text"), 6: ("resourceVersion", "text"), 11: ("labels", "texts"),
               12: ("annotations", "texts"), 14: ("finalizers", "list")}
KINDS = {
    ("v1", "Secret"): {1: ("metadata", "meta"), 2: ("data", "bytes"), 3: ("type", "text"),
                       4: ("stringData", "texts"), 5: ("immutable", "bool")},
    ("v1", "ConfigMap"): {1: ("metadata", "meta"), 2: ("data", "texts"), 3: ("binaryData", "bytes"),
                          4: ("immutable", "bool")},
}


def message(data, layout):
    """The JSON form of a message's known fields; the others (a client sets few) are left out."""
    obj = {}
    for number, value in fields(data):
        if number not in layout:
            continue
        name, form = layout[number]
        if form == "meta":
            obj[name] = message(value, OBJECT_META)
        elif form == "text":
            obj[name] = value.decode()
        elif form == "bool":
            obj[name] = bool(value)
        elif form == "list":
            obj.setdefault(name, []).append(value.decode())
        else:
            key, got = entry(value)
            obj.setdefault(name, {})[key] = base64.b64encode(got).decode() if form == "bytes" else got.decode()
    return obj


def decode(body):
    """The JSON form of a protobuf-encoded object; Undecodable when it is not one read here."""
    if not body.startswith(MAGIC):
        raise Undecodable("no protobuf envelope")
    unknown = dict(fields(body[len(MAGIC):]))
    type_meta = dict(fields(unknown.get(1, b"")))
    api_version, kind = type_meta.get(1, b"").decode(), type_meta.get(2, b"").decode()
    if (api_version, kind) not in KINDS:
        raise Undecodable(f"no protobuf decoding of {api_version} {kind}")
    return {"apiVersion": api_version, "kind": kind} | message(unknown.get(2, b""), KINDS[(api_version, kind)])
