#!/usr/bin/env python3
"""A Kubernetes API server for tests: enough of one for the real kubectl to install, check and
remove the agent against it.

    kube_api_server.py --port-file FILE --log FILE [--version 1.32] [--scenario healthy]
                       [--nodes 1] [--images 0] [--events 0] [--settle-reads 1] [--ready-after 0]
                       [--schema-dir NODE_MODULES] [--clock 2026-01-05T10:00:00Z] [--sizes FILE]
                       [--namespace NAME]...

It listens on 127.0.0.1 on a free port (written to --port-file once it accepts connections),
keeps objects in memory and logs every request as one JSON line (method, path, query, content
type, body) to --log. With --schema-dir each object created or patched is checked against the
Kubernetes API schema of its kind (testsupport/kube_schema_check.js) and refused as a real server
refuses it. A small controller stands in for the cluster: for each seeded node one pod of every
DaemonSet and one of every Deployment, whose status is brought up to date on the
--settle-reads'th read (or watch) of the workload after a change of its spec, as the scenario
says; with --ready-after N the pods that run become ready N seconds after they are created, and
their workload's status follows:

    healthy      every pod runs and is ready, and its exporter has sent data
    crashloop    the node agent's container restarts again and again and logs why; with
                 --events K, K BackOff warning events spread over its pods; with --backoff
                 it restarts once at once, then after the kubelet's back-off (10 s, 20 s, ...)
    imagepull    the cluster agent's image cannot be pulled
    podsecurity  the node agent's pods are refused (a FailedCreate warning event)
    lagging      the DaemonSet's observed generation never catches up
    exporter401  every pod runs, but the gateway refuses its exporter's sends (HTTP 401)
    expired      every pod sent on its first day, and the gateway has refused the token (HTTP 401)
                 since: the failures mount up at every read of its metrics, the sends do not
    forbidden    the user may not create ClusterRoles (403, dry run or not)

Every agent pod serves its own metrics on port 8888 through the API server's proxy
(/api/v1/namespaces/NS/pods/POD:8888/proxy/metrics); a healthy agent has sent more at each read
of them. A changed DaemonSet or Deployment selector
is refused as immutable. --images N lists N images in each node's status, as busy nodes do.
--sizes FILE gets one line per answer: method, path and the bytes of its body. --namespace NAME
makes a namespace that is there from the start, as a cluster's "default" is. Bodies come as JSON
or, for Secrets and ConfigMaps, in the protobuf encoding (as helm writes its release records),
and an object can be replaced whole (PUT) as well as patched.

A watch streams the changes until its timeoutSeconds (30 minutes without one, as a real server
picks) or until the client leaves.

There is no admission, no scheduler and there are no real pods: only what the scenario says.
The parts are in the package kube_api beside this script.
"""

import argparse
import datetime
import os
import sys
import threading
from http.server import ThreadingHTTPServer

# The package beside this script, which is run from the source tree: no bytecode is left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kube_api import clock  # noqa: E402
from kube_api.controller import Cluster  # noqa: E402
from kube_api.http_handler import Handler  # noqa: E402
from kube_api.scenarios import SCENARIOS  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--version", default="1.32")
    parser.add_argument("--scenario", default="healthy",
                        choices=SCENARIOS)
    parser.add_argument("--stale-event", action="store_true",
                        help="a FailedCreate warning event left from an earlier run, before this one's apply")
    parser.add_argument("--namespace", action="append", default=[],
                        help="a namespace there from the start, as a cluster's default is")
    parser.add_argument("--nodes", type=int, default=1)
    parser.add_argument("--images", type=int, default=0, help="images listed in each node's status")
    parser.add_argument("--events", type=int, default=0, help="BackOff warning events in the crashloop scenario")
    parser.add_argument("--sizes", default="", help="a file for the bytes of every answer")
    parser.add_argument("--settle-reads", type=int, default=1)
    parser.add_argument("--backoff", action="store_true",
                        help="crashloop: the first restart at once, then the kubelet's back-off (10 s, 20 s, ...)")
    parser.add_argument("--ready-after", type=float, default=0,
                        help="seconds from a pod's creation to its readiness")
    parser.add_argument("--schema-dir", default="")
    parser.add_argument("--clock", type=lambda t: datetime.datetime.fromisoformat(t.replace("Z", "+00:00")),
                        help="a fixed time for every timestamp and age, so listings do not change")
    args = parser.parse_args()
    clock.fixed = args.clock
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.args, server.cluster, server.log_lock = args, Cluster(args), threading.Lock()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.rename(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
