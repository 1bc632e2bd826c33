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


def text_map(pairs):
    return {k: v.decode() for k, v in pairs}


def object_meta(data):
    meta, labels, annotations, finalizers = {}, [], [], []
    names = {1: "name", 2: "generateName", 3: "namespace", 5: "uid", 6: "resourceVersion"}
    for number, value in fields(data):
        if number in names:
            meta[names[number]] = value.decode()
        elif number == 11:
            labels.append(entry(value))
        elif number == 12:
            annotations.append(entry(value))
        elif number == 14:
            finalizers.append(value.decode())
    if labels:
        meta["labels"] = text_map(labels)
    if annotations:
        meta["annotations"] = text_map(annotations)
    if finalizers:
        meta["finalizers"] = finalizers
    return meta


def secret(data):
    obj, values, strings = {}, [], []
    for number, value in fields(data):
        if number == 1:
            obj["metadata"] = object_meta(value)
        elif number == 2:
            values.append(entry(value))
        elif number == 3:
            obj["type"] = value.decode()
        elif number == 4:
            strings.append(entry(value))
        elif number == 5:
            obj["immutable"] = bool(value)
    if values:
        obj["data"] = {k: base64.b64encode(v).decode() for k, v in values}
    if strings:
        obj["stringData"] = text_map(strings)
    return obj


def config_map(data):
    obj, values, binary = {}, [], []
    for number, value in fields(data):
        if number == 1:
            obj["metadata"] = object_meta(value)
        elif number == 2:
            values.append(entry(value))
        elif number == 3:
            binary.append(entry(value))
        elif number == 4:
            obj["immutable"] = bool(value)
    if values:
        obj["data"] = text_map(values)
    if binary:
        obj["binaryData"] = {k: base64.b64encode(v).decode() for k, v in binary}
    return obj


KINDS = {("v1", "Secret"): secret, ("v1", "ConfigMap"): config_map}


def decode(body):
    """The JSON form of a protobuf-encoded object; Undecodable when it is not one read here."""
    if not body.startswith(MAGIC):
        raise Undecodable("no protobuf envelope")
    unknown = dict(fields(body[len(MAGIC):]))
    type_meta = dict(fields(unknown.get(1, b"")))
    api_version, kind = type_meta.get(1, b"").decode(), type_meta.get(2, b"").decode()
    if (api_version, kind) not in KINDS:
        raise Undecodable(f"no protobuf decoding of {api_version} {kind}")
    obj = {"apiVersion": api_version, "kind": kind}
    obj.update(KINDS[(api_version, kind)](unknown.get(2, b"")))
    return obj
