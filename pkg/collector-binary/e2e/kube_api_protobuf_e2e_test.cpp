// What helm writes to the test API server: its release record, a Secret in the protobuf
// encoding, created and then replaced whole (PUT), read back as JSON. The client here is a small
// Python one that encodes the bodies field by field as client-go does.
#include <gmock/gmock.h>

#include <string>

#include "testsupport/kube_api_server.hpp"
#include "testsupport/scratch_dir.hpp"

namespace e2e {
namespace {

// Encodes a Secret as runtime.Unknown in the "k8s\0" envelope (field numbers of k8s.io/api's
// generated.proto), then POSTs, PUTs and GETs it; prints each answer's status and the JSON read.
const char* kClient = R"(
import json, sys, urllib.request
def varint(n):
    out = b""
    while True:
        low, n = n & 0x7F, n >> 7
        out += bytes([low | (0x80 if n else 0)])
        if not n:
            return out
def field(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data
def entry(key, value):
    return field(1, key.encode()) + field(2, value)
def secret(status):
    meta = (field(1, b"sh.helm.release.v1.agent.v1") + field(11, entry("owner", b"helm")) +
            field(11, entry("status", status)))
    body = field(1, meta) + field(2, entry("release", b"\x1f\x8b record")) + field(3, b"helm.sh/release.v1")
    return b"k8s\x00" + field(1, field(1, b"v1") + field(2, b"Secret")) + field(2, body)
url = sys.argv[1] + "/api/v1/namespaces/default/secrets"
def send(method, path, data, kind):
    request = urllib.request.Request(url + path, data=data, method=method, headers={"Content-Type": kind})
    try:
        with urllib.request.urlopen(request) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as refused:
        return refused.code, json.load(refused)
namespace = json.dumps({"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "default"}}).encode()
urllib.request.urlopen(urllib.request.Request(sys.argv[1] + "/api/v1/namespaces", data=namespace,
                                              headers={"Content-Type": "application/json"}))
protobuf = "application/vnd.kubernetes.protobuf"
print(send("POST", "", secret(b"pending-install"), protobuf)[0])
print(send("PUT", "/sh.helm.release.v1.agent.v1", secret(b"deployed"), protobuf)[0])
status, got = send("GET", "/sh.helm.release.v1.agent.v1", None, protobuf)
print(status, got["metadata"]["labels"], got["data"], got["type"])
print(*send("POST", "", b"k8s\x00" + field(1, field(1, b"v1") + field(2, b"Pod")), protobuf))
)";

TEST(KubeApiProtobufTest, AReleaseRecordIsCreatedReplacedAndReadAsJson) {
  testsupport::ScratchDir scratch;
  std::string why;
  auto server = testsupport::KubeApiServer::Start(scratch.path(), {.schemaDir = ""}, why);
  ASSERT_TRUE(server) << why;
  auto run = testsupport::RunProcess({"/usr/bin/env", "python3", "-c", kClient, server->url()},
                                     testsupport::EnvironmentWith({}));
  EXPECT_EQ(run.out,
            "201\n"
            "200\n"
            "200 {'owner': 'helm', 'status': 'deployed'} {'release': 'H4sgcmVjb3Jk'} "
            "helm.sh/release.v1\n"
            // A kind whose protobuf form the server does not read is refused, not misread.
            "400 {'kind': 'Status', 'apiVersion': 'v1', 'metadata': {}, 'status': 'Failure', "
            "'message': 'error decoding request body: no protobuf decoding of v1 Pod', "
            "'reason': 'BadRequest', 'code': 400}\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace e2e
