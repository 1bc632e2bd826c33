"""The HTTP side: each request logged as one JSON line, routed to discovery, the OpenAPI
documents, the pods' logs and metrics, or the store, and answered as a real server answers; a
watch streams the store's changes. The server object carries the settings (args), the cluster
and the lock of the log files."""

import datetime
import json
import select
import socket
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

from .answers import Refused, dump, status
from .protobuf import PROTOBUF, Undecodable, decode
from .openapi import PROTOBUF_OPENAPI_V2, openapi_document, openapi_v2_protobuf
from .resources import BY_RESOURCE, group_versions, resource_list
from .selectors import field_matcher, label_matcher, unsupported_field
from .tables import table_of


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this the body waits for the client's
    # delayed acknowledgement of the headers, some 40 ms per request.
    disable_nagle_algorithm = True

    @property
    def args(self):
        return self.server.args

    @property
    def cluster(self):
        return self.server.cluster

    def log_message(self, *args):
        pass

    def answer(self, code, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else dump(body)
        if self.args.sizes:
            with self.server.log_lock, open(self.args.sizes, "a") as sizes:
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
                 # kubectl's own command line ("kubectl get"), which tells its runs apart.
                 "command": self.headers.get("Kubectl-Command", ""),
                 "body": body}
        with self.server.log_lock, open(self.args.log, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        text = raw.decode(errors="replace")
        self.record(text)
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        try:
            if raw and self.headers.get("Content-Type", "").startswith(PROTOBUF):
                body = decode(raw)
            else:
                body = json.loads(text) if text else None
            self.route(url.path.rstrip("/") or "/", query, body)
        except Refused as refused:
            self.answer(*refused.answer)
        except (json.JSONDecodeError, Undecodable) as e:
            self.answer(*status(400, "BadRequest", f"error decoding request body: {e}"))

    do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = handle_any

    def route(self, path, query, body):
        parts = path.strip("/").split("/")
        if path == "/version":
            major, minor = self.args.version.split(".")[:2]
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
            return self.answer(200, openapi_v2_protobuf(self.args.version), "application/octet-stream")
        if path == "/openapi/v3":
            return self.answer(200, {"paths": {
                (f"apis/{g}/{v}" if g else f"api/{v}"): {"serverRelativeURL": f"/openapi/v3/{'apis/' + g if g else 'api'}/{v}?hash=1"}
                for g, v in group_versions()}})
        if parts[:2] == ["openapi", "v3"]:
            group, version = ("", parts[3]) if parts[2] == "api" else (parts[3], parts[4])
            return self.answer(200, openapi_document(group, version, self.args.version))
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
        with self.cluster.lock:
            if method == "GET" and query.get("watch") in ("true", "1"):
                return self.watch(group, resource, namespace, query)
            if method == "GET" and resource == "pods" and sub == "proxy":
                pod, _, port = name.partition(":")
                self.cluster.stored(("", "pods", namespace, pod))
                page = self.cluster.metrics_page(pod)
                if port != "8888" or self.path.split("/proxy/", 1)[1].split("?")[0] != "metrics" or page is None:
                    return self.answer(503, b"Error trying to reach service: dial tcp: connection refused\n",
                                       "text/plain")
                return self.answer(200, page.encode(), "text/plain; version=0.0.4; charset=utf-8")
            if method == "GET" and sub == "log":
                pod = self.cluster.stored(("", "pods", namespace, name))
                container = query.get("container") or pod["spec"]["containers"][0]["name"]
                log = self.cluster.logs.get((name, container, query.get("previous") == "true"))
                if log is None:
                    raise Refused(400, "BadRequest",
                                  f'previous terminated container "{container}" in pod "{name}" not found')
                if "tailLines" in query:
                    log = "".join(log.splitlines(True)[-int(query["tailLines"]):])
                return self.answer(200, log.encode(), "text/plain")
            if method == "GET" and name:
                key = self.cluster.key(group, resource, namespace, name)
                self.cluster.settle(key)
                obj = self.cluster.stored(key)
                if "as=Table" in self.headers.get("Accept", ""):
                    return self.answer(200, table_of(resource, [obj]))
                return self.answer(200, self.cluster.encoding(key))
            if method == "GET":
                self.check_fields(group, resource, query)
                labels = label_matcher(query.get("labelSelector"))
                fields = field_matcher(query.get("fieldSelector"))
                if "as=Table" in self.headers.get("Accept", ""):
                    items = [o for o in self.cluster.items(group, resource, namespace)
                             if labels(o["metadata"].get("labels", {})) and fields(o)]
                    return self.answer(200, table_of(resource, items))
                return self.answer(200, self.cluster.listing(group, resource, namespace, labels, fields))
            # A write's manager is the one it names, else what the client calls itself.
            manager = query.get("fieldManager") or self.headers.get("User-Agent", "").split("/")[0]
            if method == "POST":
                return self.answer(201, self.cluster.create(group, resource, namespace, body, dry_run, manager))
            if method == "PUT" and name:
                return self.answer(200, self.cluster.replace(group, resource, namespace, name, body, dry_run,
                                                             manager))
            if method == "PATCH":
                content_type = self.headers.get("Content-Type", "")
                # An apply must name its manager.
                if "apply-patch" in content_type:
                    manager = query.get("fieldManager", "")
                return self.answer(*self.cluster.patch(group, resource, namespace, name, body, content_type,
                                                       dry_run, manager, query.get("force") == "true"))
            if method == "DELETE":
                dry_run = dry_run or "All" in ((body or {}).get("dryRun") or [])
                return self.answer(200, self.cluster.delete(group, resource, namespace, name, dry_run))
        raise Refused(405, "MethodNotAllowed", "the server does not allow this method on the requested resource")

    @staticmethod
    def check_fields(group, resource, query):
        """Refuses a field selector on a field the resource does not support, as a real server does."""
        label = unsupported_field(group, resource, query.get("fieldSelector"))
        if label is not None:
            raise Refused(400, "BadRequest", f"field label not supported: {label}")

    def watch(self, group, resource, namespace, query):
        """Streams the changes after resourceVersion, chunked, until timeoutSeconds or until the
        client leaves. A watch of one workload counts as a read of it."""
        self.check_fields(group, resource, query)
        since = int(query.get("resourceVersion") or self.cluster.revision)
        labels = label_matcher(query.get("labelSelector"))
        fields = field_matcher(query.get("fieldSelector"))
        field_selector = query.get("fieldSelector") or ""
        if field_selector.startswith("metadata.name="):
            self.cluster.settle(self.cluster.key(group, resource, namespace, field_selector.split("=", 1)[1]))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=float(query.get("timeoutSeconds") or 1800))
        try:
            while datetime.datetime.now() < deadline and not self.client_left():
                for revision, kind, (g, r, n, _), obj in self.cluster.events:
                    if revision <= since or (g, r) != (group, resource) or (namespace and n != namespace):
                        continue
                    since = revision
                    if not fields(obj) or not labels(obj["metadata"].get("labels", {})):
                        continue
                    line = dump({"type": kind, "object": obj}) + b"\n"
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
                    self.wfile.flush()
                self.cluster.lock.wait(0.5)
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
