/*
 * Renders the agents' Kubernetes manifest from a set of values and checks the result as a YAML
 * reader, Kubernetes and the collector would each see it. Render produces the text, yaml-cpp turns
 * it into one tree per document, and Difference walks an expected and a rendered tree side by
 * side, with Resolved telling strings from numbers and booleans. The tests address documents by
 * position: the per-node configuration and its DaemonSet stand at 5 and 6, the cluster
 * configuration and its Deployment at 7 and 8. Reordering the documents therefore means changing
 * the fixtures and the indices together.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "agent_manifest_template.hpp"
#include "installer/manifest/render.hpp"

namespace installer {
namespace {

// kExpectedDocuments spells these values out, so a change here needs the same change there. Only
// the token appears in a second form, as the checksum that the first test computes from it. The
// expiry and settings annotations have no value here, and the fixture expects "unknown" and "{}"
// for them.
const ManifestValues kOrdinary = {.gateway = "gw.example.com:4318",
                                  .organizationalUnit = "unit-1",
                                  .clusterName = "prod",
                                  .gatewayToken = "tok-123",
                                  .installedBy = "zandrel-k8s-agent 1.0.0",
                                  .installedAt = "2026-12-21T05:00:00Z"};

// Computes the expected checksum directly with OpenSSL, so the tests do not take it from the
// renderer they check. The result is 64 lower-case hexadecimal digits, two for each of the 32
// digest bytes, and the input counts by its length, so a zero byte would not end it.
std::string OpenSslSha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high half comes first: the byte 0xa7 gives index 10, then index 7, and so "a7". Leading
    // zeros stay, as 0x05 gives "05".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

// A failed rendering is recorded with EXPECT because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns a string. The caller then goes on with empty text,
// which parses to no documents, so the count checks in the tests stop them before they index into
// the list.
std::string Render(const ManifestValues& values) {
  auto rendered = RenderManifest(agentManifestTemplate, values);
  EXPECT_TRUE(rendered) << rendered.error().message;
  return rendered.value_or("");
}

// What a scalar means to a YAML 1.1 reader such as the one kubectl uses: quoted text is always a
// string, plain text may be a boolean, null or number.
std::string Resolved(const YAML::Node& scalar) {
  const std::string& text = scalar.Scalar();
  // yaml-cpp gives quoted and block scalars the tag "!" and plain ones "?". This is what separates
  // value: "600", which resolves to "str:600", from value: 600, which resolves to "num:600";
  // Kubernetes accepts only the first as an environment value.
  if (scalar.Tag() == "!") return "str:" + text;
  static const std::regex boolean("true|True|TRUE|false|False|FALSE|yes|Yes|no|No|on|On|off|Off");
  static const std::regex null("~|null|Null|NULL|");
  static const std::regex number("[-+]?[0-9][0-9_]*(\\.[0-9]*)?");
  if (std::regex_match(text, boolean)) return "bool:" + text;
  if (std::regex_match(text, null)) return "null";
  if (std::regex_match(text, number)) return "num:" + text;
  return "str:" + text;
}

// The first difference between two trees, as "path: what", or nothing when they are equal.
// Mappings are compared without regard to key order, sequences in order.
std::string Difference(const YAML::Node& expected, const YAML::Node& actual,
                       const std::string& path = "") {
  // The kinds must agree before anything else is compared, so the branches below need to test only
  // the expected node. A null against a quoted empty string already differs here.
  if (expected.Type() != actual.Type()) return path + ": node types differ";
  if (expected.IsScalar()) {
    // Comparing the resolved forms rather than the bare text makes lost or added quotes count as a
    // difference where they change the meaning, and lets them pass where they do not: prod and
    // "prod" both give "str:prod".
    if (Resolved(expected) != Resolved(actual))
      return path + ": expected " + Resolved(expected) + ", got " + Resolved(actual);
    return "";
  }
  if (expected.IsSequence()) {
    // Lists of unequal length are reported by their sizes alone, without saying which item is
    // extra. After this check the index is in range for both lists.
    if (expected.size() != actual.size())
      return path + ": expected " + std::to_string(expected.size()) + " items, got " +
             std::to_string(actual.size());
    // Items are compared by position and the first difference ends the walk. The path grows by one
    // step per level, so a DaemonSet whose memory limit lost its quotes reports
    // "/spec/template/spec/containers/0/env/5/value: expected str:600, got num:600".
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (auto d = Difference(expected[i], actual[i], path + "/" + std::to_string(i)); !d.empty())
        return d;
    return "";
  }
  if (expected.IsMap()) {
    // Collecting the keys as sorted sets makes the comparison independent of their order and fixes
    // which difference is reported first: unexpected keys in alphabetical order, then missing or
    // differing ones. Keys are compared by their text, so quotes around a key do not matter.
    std::set<std::string> expectedKeys, actualKeys;
    for (const auto& entry : expected) expectedKeys.insert(entry.first.Scalar());
    for (const auto& entry : actual) actualKeys.insert(entry.first.Scalar());
    for (const auto& key : actualKeys)
      if (!expectedKeys.count(key)) return path + ": unexpected key " + key;
    for (const auto& key : expectedKeys) {
      // This must come before the lookup in actual: on a const node a missing key yields an
      // invalid node, and asking that for its type throws instead of giving a readable message.
      if (!actualKeys.count(key)) return path + ": missing key " + key;
      if (auto d = Difference(expected[key], actual[key], path + "/" + key); !d.empty()) return d;
    }
  }
  // Reached by mappings that agree and by two nulls, which have nothing further to compare.
  return "";
}

// Kubernetes' rule for container environment values and commands: $$ is a literal $, $(NAME)
// is replaced by NAME's value (here always taken to exist), anything else stays.
std::string KubernetesExpanded(const std::string& value) {
  // One pass from left to right, as the order decides the result: "$$(OU)" becomes "$(OU)" because
  // the pair of dollars is consumed first, while "$(OU)" becomes "<value of OU>". A value that the
  // renderer failed to escape thus comes out visibly different from the original.
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A dollar at the very end has no partner and is kept like an ordinary character.
    if (value[i] != '$' || i + 1 == value.size()) {
      out += value[i];
    } else if (value[i + 1] == '$') {
      out += '$';
      // Skips the second dollar of the pair. Without this it would be read again as the start of a
      // new sequence, and "$$(OU)" would wrongly count as a reference.
      ++i;
    } else if (std::size_t close = value.find(')', i); value[i + 1] == '(' && close != value.npos) {
      // For "$(OU)" at i = 0 the closing parenthesis is at 4, so the name is the 4 - 0 - 2 = 2
      // characters from position 2. Setting i to the parenthesis lets the loop's own step move
      // past it.
      out += "<value of " + value.substr(i + 2, close - i - 2) + ">";
      i = close;
    } else {
      // A dollar before other text, or before a parenthesis that is never closed, stays. Only the
      // dollar is consumed here; the next character gets its own turn.
      out += '$';
    }
  }
  return out;
}

// Every document as the cluster must receive it with kOrdinary; the collector configurations and
// the sidecar's script are compared on their own, so they stand empty here.
constexpr const char* kExpectedDocuments = R"yaml(
---
apiVersion: v1
kind: Namespace
metadata: {name: zandrel-collector-agent, labels: {name: zandrel-collector-agent}}
---
apiVersion: v1
kind: ServiceAccount
metadata: {name: zdr-k8s-agent, namespace: zandrel-collector-agent, labels: {app: zdr-k8s-agent}}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRole
metadata: {name: zdr-k8s-agent, labels: {app: zdr-k8s-agent}}
rules:
  - apiGroups: [""]
    resources: [events, namespaces, namespaces/status, nodes, nodes/spec, pods, pods/status,
                replicationcontrollers, replicationcontrollers/status, resourcequotas, services]
    verbs: [get, list, watch]
  - {apiGroups: [""], resources: [nodes/stats], verbs: [get]}
  - {apiGroups: [apps], resources: [daemonsets, deployments, replicasets, statefulsets],
     verbs: [get, list, watch]}
  - {apiGroups: [extensions], resources: [daemonsets, deployments, replicasets],
     verbs: [get, list, watch]}
  - {apiGroups: [batch], resources: [jobs, cronjobs], verbs: [get, list, watch]}
  - {apiGroups: [autoscaling], resources: [horizontalpodautoscalers], verbs: [get, list, watch]}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRoleBinding
metadata: {name: zdr-k8s-agent, labels: {app: zdr-k8s-agent}}
roleRef: {apiGroup: rbac.authorization.k8s.io, kind: ClusterRole, name: zdr-k8s-agent}
subjects: [{kind: ServiceAccount, name: zdr-k8s-agent, namespace: zandrel-collector-agent}]
---
apiVersion: v1
kind: Secret
metadata: {name: zdr-k8s-agent-token, namespace: zandrel-collector-agent,
           labels: {app: zdr-k8s-agent}}
type: Opaque
stringData: {token: tok-123}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: zdr-k8s-agent-config, namespace: zandrel-collector-agent,
           labels: {app: zdr-k8s-agent}}
data: {config.yaml: ""}
---
apiVersion: apps/v1
kind: DaemonSet
metadata:
  name: zdr-k8s-agent
  namespace: zandrel-collector-agent
  labels: {app: zdr-k8s-agent}
  annotations:
    agent.zandrel.io/installed-by: zandrel-k8s-agent 1.0.0
    agent.zandrel.io/installed-at: "2026-12-21T05:00:00Z"
    agent.zandrel.io/token-expires-at: unknown
    agent.zandrel.io/settings: "{}"
spec:
  selector: {matchLabels: {app: zdr-k8s-agent}}
  updateStrategy: {type: RollingUpdate, rollingUpdate: {maxUnavailable: 1}}
  template:
    metadata:
      labels: {app: zdr-k8s-agent}
      annotations: {checksum/secret: "CHECKSUM", checksum/config: "NODE_CONFIG"}
    spec:
      serviceAccountName: zdr-k8s-agent
      nodeSelector: {kubernetes.io/os: linux}
      affinity:
        nodeAffinity:
          requiredDuringSchedulingIgnoredDuringExecution:
            nodeSelectorTerms:
              - matchExpressions:
                  - {key: eks.amazonaws.com/compute-type, operator: NotIn, values: [fargate]}
                  - {key: type, operator: NotIn, values: [virtual-kubelet]}
      dnsPolicy: ClusterFirst
      containers:
        - name: zdr-k8s-agent
          image: "otel/opentelemetry-collector-contrib:0.113.0"
          imagePullPolicy: IfNotPresent
          securityContext: {runAsUser: 0, runAsGroup: 0, allowPrivilegeEscalation: false,
                            readOnlyRootFilesystem: true, capabilities: {drop: [ALL]},
                            seccompProfile: {type: RuntimeDefault}}
          args: ["--config=/conf/config.yaml"]
          env:
            - {name: K8S_NODE_NAME, valueFrom: {fieldRef: {fieldPath: spec.nodeName}}}
            - {name: K8S_CLUSTER_NAME, value: prod}
            - {name: GATEWAY_OTLP_ENDPOINT, value: "https://gw.example.com:4318"}
            - {name: OU, value: unit-1}
            - {name: GATEWAY_TOKEN,
               valueFrom: {secretKeyRef: {name: zdr-k8s-agent-token, key: token}}}
            - {name: MEMORY_LIMIT_MIB, value: "600"}
            - {name: MEMORY_SPIKE_LIMIT_MIB, value: "200"}
            - {name: GOMEMLIMIT, value: 640MiB}
          ports:
            - {name: metrics, containerPort: 8888, protocol: TCP}
            - {name: health, containerPort: 13133, protocol: TCP}
          livenessProbe: {httpGet: {path: "/", port: 13133}, initialDelaySeconds: 30,
                          periodSeconds: 30}
          readinessProbe: {httpGet: {path: "/", port: 13133}, initialDelaySeconds: 10,
                           periodSeconds: 10}
          resources: {requests: {cpu: 200m, memory: 400Mi}, limits: {cpu: 500m, memory: 800Mi}}
          volumeMounts:
            - {name: config, mountPath: /conf, readOnly: true}
            - {name: varlogpods, mountPath: /var/log/pods, readOnly: true}
            - {name: varlibdockercontainers, mountPath: /var/lib/docker/containers,
               readOnly: true}
            - {name: filelog-offsets, mountPath: /var/lib/zandrel-k8s-agent/filelog}
      volumes:
        - {name: config, configMap: {name: zdr-k8s-agent-config}}
        - {name: varlogpods, hostPath: {path: /var/log/pods}}
        - {name: varlibdockercontainers, hostPath: {path: /var/lib/docker/containers}}
        - {name: filelog-offsets,
           hostPath: {path: /var/lib/zandrel-k8s-agent/filelog, type: DirectoryOrCreate}}
      tolerations:
        - {operator: Exists, effect: NoSchedule}
        - {operator: Exists, effect: NoExecute}
        - {key: node-role.kubernetes.io/control-plane, operator: Exists, effect: NoSchedule}
        - {key: node-role.kubernetes.io/master, operator: Exists, effect: NoSchedule}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: zdr-k8s-cluster-agent-config, namespace: zandrel-collector-agent,
           labels: {app: zdr-k8s-cluster-agent}}
data: {config.yaml: ""}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: zdr-k8s-cluster-agent
  namespace: zandrel-collector-agent
  labels: {app: zdr-k8s-cluster-agent}
  annotations:
    agent.zandrel.io/installed-by: zandrel-k8s-agent 1.0.0
    agent.zandrel.io/installed-at: "2026-12-21T05:00:00Z"
    agent.zandrel.io/token-expires-at: unknown
spec:
  replicas: 1
  selector: {matchLabels: {app: zdr-k8s-cluster-agent}}
  template:
    metadata:
      labels: {app: zdr-k8s-cluster-agent}
      annotations: {checksum/secret: "CHECKSUM", checksum/config: "CLUSTER_CONFIG"}
    spec:
      serviceAccountName: zdr-k8s-agent
      nodeSelector: {kubernetes.io/os: linux}
      dnsPolicy: ClusterFirst
      containers:
        - name: zdr-k8s-cluster-agent
          image: "otel/opentelemetry-collector-contrib:0.113.0"
          imagePullPolicy: IfNotPresent
          securityContext: {runAsUser: 10001, runAsGroup: 10001, runAsNonRoot: true,
                            allowPrivilegeEscalation: false, readOnlyRootFilesystem: true,
                            capabilities: {drop: [ALL]}, seccompProfile: {type: RuntimeDefault}}
          args: ["--config=/conf/config.yaml"]
          env:
            - {name: K8S_CLUSTER_NAME, value: prod}
            - {name: GATEWAY_OTLP_ENDPOINT, value: "https://gw.example.com:4318"}
            - {name: OU, value: unit-1}
            - {name: GATEWAY_TOKEN,
               valueFrom: {secretKeyRef: {name: zdr-k8s-agent-token, key: token}}}
            - {name: ENTITY_ID, value: prod}
            - {name: MEMORY_LIMIT_MIB, value: "400"}
            - {name: MEMORY_SPIKE_LIMIT_MIB, value: "100"}
            - {name: GOMEMLIMIT, value: 409MiB}
          ports:
            - {name: metrics, containerPort: 8888, protocol: TCP}
            - {name: health, containerPort: 13133, protocol: TCP}
          livenessProbe: {httpGet: {path: "/", port: 13133}, initialDelaySeconds: 30,
                          periodSeconds: 30}
          readinessProbe: {httpGet: {path: "/", port: 13133}, initialDelaySeconds: 10,
                           periodSeconds: 10}
          resources: {requests: {cpu: 100m, memory: 256Mi}, limits: {cpu: 300m, memory: 512Mi}}
          volumeMounts: [{name: config, mountPath: /conf, readOnly: true}]
        - name: custom-metrics
          image: "busybox:1.36.1"
          securityContext: {runAsUser: 65534, runAsGroup: 65534, runAsNonRoot: true,
                            allowPrivilegeEscalation: false, readOnlyRootFilesystem: true,
                            capabilities: {drop: [ALL]}, seccompProfile: {type: RuntimeDefault}}
          command: [/bin/sh, -c, ""]
          env:
            - {name: K8S_CLUSTER_NAME, value: prod}
            - {name: OU, value: unit-1}
          ports: [{name: custom-metrics, containerPort: 9999, protocol: TCP}]
          resources: {requests: {cpu: 10m, memory: 16Mi}, limits: {cpu: 50m, memory: 32Mi}}
      volumes: [{name: config, configMap: {name: zdr-k8s-cluster-agent-config}}]
)yaml";

// The per-node collector's configuration, the memory limiter first in each pipeline. The keys of
// the file_storage extension (directory) and filelog's storage are those of the collector's
// public READMEs: extension/storage/filestorage ("directory is the relative or absolute path to
// the dedicated data storage directory") and receiver/filelogreceiver ("storage: the ID of a
// storage extension to be used to store file offsets"); those of memory_limiter (check_interval,
// limit_mib, spike_limit_mib) that of processor/memorylimiterprocessor.
constexpr const char* kExpectedNodeConfig = R"yaml(
extensions:
  health_check: {endpoint: "0.0.0.0:13133"}
  bearertokenauth: {token: "${env:GATEWAY_TOKEN}"}
  file_storage/filelog: {directory: /var/lib/zandrel-k8s-agent/filelog}
receivers:
  kubeletstats:
    collection_interval: 30s
    auth_type: serviceAccount
    endpoint: "https://${env:K8S_NODE_NAME}:10250"
    insecure_skip_verify: true
    metric_groups: [node, pod, container, volume]
  filelog:
    include: ["/var/log/pods/*/*/*.log"]
    start_at: beginning
    storage: file_storage/filelog
    retry_on_failure: {enabled: true, initial_interval: 1s, max_interval: 30s,
                       max_elapsed_time: 0s}
    include_file_path: true
    include_file_name: false
    operators:
      - {type: container, id: container-parser}
      - {type: json_parser, id: json-body-parser, if: 'body matches "^\\s*\\{"',
         parse_from: body, parse_to: attributes, on_error: send}
      - {type: move, id: extract-msg, if: "attributes.msg != nil", from: attributes.msg,
         to: body, on_error: send}
      - {type: move, id: extract-message, if: "attributes.message != nil",
         from: attributes.message, to: body, on_error: send}
      - {type: severity_parser, id: severity-from-level, if: "attributes.level != nil",
         parse_from: attributes.level, on_error: send}
      - {type: severity_parser, id: severity-from-severity, if: "attributes.severity != nil",
         parse_from: attributes.severity, on_error: send}
processors:
  batch: {send_batch_size: 50, send_batch_max_size: 50, timeout: 30s}
  memory_limiter: {check_interval: 5s, limit_mib: "${env:MEMORY_LIMIT_MIB}",
                   spike_limit_mib: "${env:MEMORY_SPIKE_LIMIT_MIB}"}
  k8sattributes:
    auth_type: serviceAccount
    passthrough: false
    filter: {node_from_env_var: K8S_NODE_NAME}
    extract:
      metadata: [k8s.namespace.name, k8s.deployment.name, k8s.daemonset.name,
                 k8s.replicaset.name, k8s.statefulset.name, k8s.pod.name, k8s.pod.uid,
                 k8s.pod.start_time, k8s.node.name]
      labels: [{tag_name: k8s.pod.labels, key_regex: ".*", from: pod}]
      annotations: [{tag_name: k8s.pod.annotations, key_regex: ".*", from: pod}]
    pod_association:
      - sources: [{from: resource_attribute, name: k8s.pod.uid}]
      - sources: [{from: resource_attribute, name: k8s.pod.name}]
      - sources: [{from: connection}]
  resource/k8s:
    attributes:
      - {key: instance, value: "${env:K8S_NODE_NAME}", action: upsert}
      - {key: hostname, value: "${env:K8S_NODE_NAME}", action: upsert}
      - {key: k8s.cluster.name, value: "${env:K8S_CLUSTER_NAME}", action: upsert}
      - {key: ou, value: "${env:OU}", action: upsert}
      - {key: entity_id, value: "${env:K8S_CLUSTER_NAME}", action: upsert}
      - {key: job, value: otel-k8s-metrics, action: upsert}
exporters:
  otlphttp:
    endpoint: "${env:GATEWAY_OTLP_ENDPOINT}"
    auth: {authenticator: bearertokenauth}
    timeout: 30s
    retry_on_failure: {enabled: true, initial_interval: 5s, max_interval: 30s,
                       max_elapsed_time: 5m}
    sending_queue: {enabled: true, num_consumers: 4, queue_size: 2000}
service:
  telemetry: {metrics: {readers: [{pull: {exporter: {prometheus: {host: 0.0.0.0, port: 8888}}}}]}}
  extensions: [health_check, bearertokenauth, file_storage/filelog]
  pipelines:
    metrics: {receivers: [kubeletstats],
              processors: [memory_limiter, k8sattributes, resource/k8s, batch],
              exporters: [otlphttp]}
    logs/k8s_pods: {receivers: [filelog],
                    processors: [memory_limiter, k8sattributes, resource/k8s, batch],
                    exporters: [otlphttp]}
)yaml";

constexpr const char* kExpectedClusterConfig = R"yaml(
extensions:
  health_check: {endpoint: "0.0.0.0:13133"}
  bearertokenauth: {token: "${env:GATEWAY_TOKEN}"}
receivers:
  k8s_cluster:
    collection_interval: 30s
    auth_type: serviceAccount
    node_conditions_to_report: [Ready, MemoryPressure, DiskPressure, PIDPressure,
                                NetworkUnavailable]
    allocatable_types_to_report: [cpu, memory, storage, ephemeral-storage]
  k8sobjects:
    auth_type: serviceAccount
    objects: [{name: events, mode: watch, exclude_watch_type: [DELETED]}]
  prometheus/custom:
    config:
      scrape_configs:
        - {job_name: k8s-custom-metrics, scrape_interval: 30s,
           static_configs: [{targets: ["127.0.0.1:9999"]}]}
  prometheus/trivy:
    config:
      scrape_configs:
        - {job_name: trivy-operator, scrape_interval: 60s,
           static_configs: [{targets: ["trivy-operator.zandrel-collector-agent.svc:8080"]}]}
processors:
  batch: {send_batch_size: 50, send_batch_max_size: 50, timeout: 30s}
  memory_limiter: {check_interval: 5s, limit_mib: "${env:MEMORY_LIMIT_MIB}",
                   spike_limit_mib: "${env:MEMORY_SPIKE_LIMIT_MIB}"}
  resource/k8s:
    attributes:
      - {key: k8s.cluster.name, value: "${env:K8S_CLUSTER_NAME}", action: upsert}
      - {key: ou, value: "${env:OU}", action: upsert}
      - {key: entity_id, value: "${env:ENTITY_ID}", action: upsert}
      - {key: job, value: otel-k8s-metrics, action: upsert}
  resource/k8s_events:
    attributes:
      - {key: k8s.cluster.name, value: "${env:K8S_CLUSTER_NAME}", action: upsert}
      - {key: ou, value: "${env:OU}", action: upsert}
      - {key: entity_id, value: "${env:ENTITY_ID}", action: upsert}
      - {key: log_group, value: k8s_events, action: upsert}
exporters:
  otlphttp:
    endpoint: "${env:GATEWAY_OTLP_ENDPOINT}"
    auth: {authenticator: bearertokenauth}
    timeout: 30s
    retry_on_failure: {enabled: true, initial_interval: 5s, max_interval: 30s,
                       max_elapsed_time: 5m}
    sending_queue: {enabled: true, num_consumers: 4, queue_size: 2000}
service:
  telemetry: {metrics: {readers: [{pull: {exporter: {prometheus: {host: 0.0.0.0, port: 8888}}}}]}}
  extensions: [health_check, bearertokenauth]
  pipelines:
    metrics: {receivers: [k8s_cluster], processors: [memory_limiter, resource/k8s, batch],
              exporters: [otlphttp]}
    metrics/custom: {receivers: [prometheus/custom],
                     processors: [memory_limiter, resource/k8s, batch], exporters: [otlphttp]}
    metrics/trivy: {receivers: [prometheus/trivy],
                    processors: [memory_limiter, resource/k8s, batch], exporters: [otlphttp]}
    logs/k8s_events: {receivers: [k8sobjects],
                      processors: [memory_limiter, resource/k8s_events, batch],
                      exporters: [otlphttp]}
)yaml";

// Compares the documents field by field, so a field added to or dropped from the template fails
// here until kExpectedDocuments follows. Two kinds of content need preparation first: checksums
// are filled into the expected text, and the long embedded texts are blanked in the rendered
// trees.
TEST(AgentManifest, EveryDocumentCarriesExactlyItsFields) {
  std::string rendered = Render(kOrdinary);
  std::vector<YAML::Node> actual = YAML::LoadAll(rendered);
  // This has to stop the test, not just record a failure, since the checksums below read documents
  // 5 and 7 without a range check.
  ASSERT_EQ(actual.size(), 9u);
  std::string expectedText = kExpectedDocuments;
  // Each configuration's checksum is that of its config.yaml as a YAML reader gives it.
  const std::pair<std::string, std::string> checksums[] = {
      {"CHECKSUM", OpenSslSha256Hex(kOrdinary.gatewayToken)},
      {"NODE_CONFIG", OpenSslSha256Hex(actual[5]["data"]["config.yaml"].Scalar())},
      {"CLUSTER_CONFIG", OpenSslSha256Hex(actual[7]["data"]["config.yaml"].Scalar())}};
  // Replaces the markers until none is left; CHECKSUM stands in both pod templates, the other two
  // once each. The loop ends because a lower-case digest cannot contain an upper-case marker, and
  // the search is case-sensitive, so the annotation key checksum/secret is untouched. The markers
  // are quoted in the fixture, which keeps the digest a string even if it held only decimal
  // digits.
  for (const auto& [marker, checksum] : checksums)
    for (std::size_t at; (at = expectedText.find(marker)) != std::string::npos;)
      expectedText.replace(at, marker.size(), checksum);
  std::vector<YAML::Node> expected = YAML::LoadAll(expectedText);

  // Guards expected[i] below, which runs over the size of the rendered list, against a fixture
  // that gained or lost a document.
  ASSERT_EQ(expected.size(), 9u);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Copies of a YAML::Node share one tree, so a deep clone is needed to blank fields without
    // changing the rendered documents themselves.
    YAML::Node document = YAML::Clone(actual[i]);
    // Assigning text changes the scalar but leaves its tag. A configuration written as a block or
    // quoted scalar therefore still resolves to a string and equals the fixture's quoted "", while
    // its name and place in data remain checked.
    if (document["kind"].Scalar() == "ConfigMap") document["data"]["config.yaml"] = "";
    // Container 1 is custom-metrics and item 2 of its command is the script. The shell and its -c
    // option before it are still compared.
    if (document["kind"].Scalar() == "Deployment")
      document["spec"]["template"]["spec"]["containers"][1]["command"][2] = "";
    // A difference does not end the loop, so one run reports the first difference of each
    // document. The document number in the message counts from 1, unlike the indices in this code.
    EXPECT_EQ(Difference(expected[i], document), "")
        << "document " << i + 1 << ", " << actual[i]["kind"].Scalar();
  }

  // Each document, the first too, begins with a line of three dashes.
  std::size_t separators = 0;
  // Counts the dashes only at the start of a line, so an indented "---" or the tail of a longer
  // run is left out. The test for position 0 must come first, as there is no character before it.
  // The parsed count alone could not show this, because YAML lets the first document go without
  // its separator.
  for (std::size_t at = rendered.find("---\n"); at != std::string::npos;
       at = rendered.find("---\n", at + 1))
    separators += at == 0 || rendered[at - 1] == '\n';
  EXPECT_EQ(separators, 9u);
  // Searches the text rather than the trees, so a marker left behind in a YAML comment or in one
  // of the blanked fields is found too.
  EXPECT_EQ(rendered.find("_PLACEHOLDER"), std::string::npos);
}

// Each config.yaml is a string inside the outer document, so it is parsed a second time here, as
// the collector will do with the mounted file. Comments and key order in it are free, but the
// order of lists counts, which pins the sequence of the processors in each pipeline and of
// filelog's operators.
TEST(AgentManifest, CollectorConfigurationsHaveTheirExactStructure) {
  std::vector<YAML::Node> documents = YAML::LoadAll(Render(kOrdinary));
  ASSERT_EQ(documents.size(), 9u);
  EXPECT_EQ(Difference(YAML::Load(kExpectedNodeConfig),
                       YAML::Load(documents[5]["data"]["config.yaml"].Scalar())),
            "");
  EXPECT_EQ(Difference(YAML::Load(kExpectedClusterConfig),
                       YAML::Load(documents[7]["data"]["config.yaml"].Scalar())),
            "");
}

// The expression language unescapes its string literals again, so the collector must be handed
// two backslashes before s and before the brace.
TEST(AgentManifest, FilelogConditionsReachTheCollectorVerbatim) {
  std::vector<YAML::Node> documents = YAML::LoadAll(Render(kOrdinary));
  ASSERT_EQ(documents.size(), 9u);
  YAML::Node operators =
      YAML::Load(documents[5]["data"]["config.yaml"].Scalar())["receivers"]["filelog"]["operators"];
  // One condition per operator in list order; the first is empty because container-parser has no
  // condition. The raw string holds both backslashes of each pair. The collector's expression
  // turns them into the pattern ^\s*\{, which matches a body such as {"msg":"x"} with or without
  // leading blanks.
  const std::vector<std::string> conditions = {"",
                                               R"(body matches "^\\s*\\{")",
                                               "attributes.msg != nil",
                                               "attributes.message != nil",
                                               "attributes.level != nil",
                                               "attributes.severity != nil"};
  // Stops on a missing or extra operator, as the conditions are matched to the operators by
  // position alone.
  ASSERT_EQ(operators.size(), conditions.size());
  for (std::size_t i = 0; i < conditions.size(); ++i)
    EXPECT_EQ(operators[i]["if"] ? operators[i]["if"].Scalar() : "", conditions[i]) << i;
}

// Values with everything that could break the YAML around them, or be rewritten by Kubernetes,
// read back exactly, and only where they belong.
TEST(AgentManifest, ValuesReadBackExactlyOnlyWhereTheyBelong) {
  // Each value starts with a marker of its own, by which the walk below finds it. The rest covers
  // quotes, backslashes, percent signs, control characters, line separators, a byte order mark and
  // characters beyond 16 bits. $(OU) and $(K8S_NODE_NAME) name variables that the manifest's env
  // lists really define, so Kubernetes would replace them if they were not escaped.
  const ManifestValues tricky = {
      .gateway = "«gw» \"q\" \\ 100% $HOME $(K8S_NODE_NAME) \u2028 tab\there",
      .organizationalUnit = "«ou» 'x' \\n %s\r\nline \u0085 日本 $$ \x7f",
      .clusterName = "«cl» \\\" %% \x01 \U0001F600 $(OU) \uFEFF",
      .gatewayToken = "«tk» \"\\%$(X)$$\n\uFFFE end"};
  std::string rendered = Render(tricky);
  // Control characters below 0x20 other than the newline must be written as escapes, so the tab,
  // the carriage return and \x01 may not appear raw. The loop variable is unsigned because the
  // bytes of non-ASCII UTF-8 text would be negative in a signed char and fail the comparison.
  for (unsigned char c : rendered) ASSERT_TRUE(c >= 0x20 || c == '\n') << int{c};
  std::vector<YAML::Node> documents = YAML::LoadAll(rendered);
  ASSERT_EQ(documents.size(), 9u);

  // Where each value stands, as document index and path.
  const std::map<std::string, std::set<std::string>> expectedPlaces = {
      {"«gw»",
       {"6/spec/template/spec/containers/0/env/2/value",
        "8/spec/template/spec/containers/0/env/1/value"}},
      {"«ou»",
       {"6/spec/template/spec/containers/0/env/3/value",
        "8/spec/template/spec/containers/0/env/2/value",
        "8/spec/template/spec/containers/1/env/1/value"}},
      {"«cl»",
       {"6/spec/template/spec/containers/0/env/1/value",
        "8/spec/template/spec/containers/0/env/0/value",
        "8/spec/template/spec/containers/0/env/4/value",
        "8/spec/template/spec/containers/1/env/0/value"}},
      {"«tk»", {"4/stringData/token"}},
  };
  // Filled only on a hit, so a value that turns up nowhere leaves its marker out of the map. The
  // comparison at the end thus catches both a missing place and an additional one.
  std::map<std::string, std::set<std::string>> places;
  // The walk calls itself for nested nodes, so it needs a name it can capture, which a lambda held
  // in auto would not have inside its own body.
  std::function<void(const YAML::Node&, const std::string&)> walk = [&](const YAML::Node& node,
                                                                        const std::string& path) {
    if (node.IsScalar()) {
      for (const auto& [marker, unused] : expectedPlaces)
        if (node.Scalar().find(marker) != std::string::npos) places[marker].insert(path);
    } else if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i) walk(node[i], path + "/" + std::to_string(i));
    } else if (node.IsMap()) {
      for (const auto& entry : node) walk(entry.second, path + "/" + entry.first.Scalar());
    }
  };
  for (std::size_t i = 0; i < documents.size(); ++i) walk(documents[i], std::to_string(i));
  EXPECT_EQ(places, expectedPlaces);

  // What each container sees once Kubernetes has applied its $$ and $(NAME) rules.
  auto env = [&](int document, int container, int index) {
    // Usable only for entries that have a plain value. Those filled through valueFrom, such as the
    // token, hold no text to expand.
    YAML::Node containers = documents[document]["spec"]["template"]["spec"]["containers"];
    return KubernetesExpanded(containers[container]["env"][index]["value"].Scalar());
  };
  // The gateway is given without a scheme and the rendered variable must add it.
  std::string endpoint = "https://" + tricky.gateway;
  // The expansion must undo the escaping exactly. The "$$" in the organizational unit, for
  // example, has to be rendered as "$$$$" to arrive as two dollars, while "$HOME" arrives
  // unchanged with one dollar or two.
  EXPECT_EQ(env(6, 0, 1), tricky.clusterName);
  EXPECT_EQ(env(6, 0, 2), endpoint);
  EXPECT_EQ(env(6, 0, 3), tricky.organizationalUnit);
  EXPECT_EQ(env(8, 0, 0), tricky.clusterName);
  EXPECT_EQ(env(8, 0, 1), endpoint);
  EXPECT_EQ(env(8, 0, 2), tricky.organizationalUnit);
  // Entry 4 is ENTITY_ID, which carries the cluster name a second time.
  EXPECT_EQ(env(8, 0, 4), tricky.clusterName);
  EXPECT_EQ(env(8, 1, 0), tricky.clusterName);
  EXPECT_EQ(env(8, 1, 1), tricky.organizationalUnit);

  // The Secret is not expanded: the token stands as it is, and both pod templates carry its
  // checksum.
  EXPECT_EQ(documents[4]["stringData"]["token"].Scalar(), tricky.gatewayToken);
  // The digest is taken over the token's own bytes, not over its escaped form in the YAML. With it
  // in the pod template, a new token changes the template and makes Kubernetes replace the pods;
  // otherwise running containers would keep the old token, since variables from a Secret are read
  // only when a container starts.
  for (int workload : {6, 8})
    EXPECT_EQ(documents[workload]["spec"]["template"]["metadata"]["annotations"]["checksum/secret"]
                  .Scalar(),
              OpenSslSha256Hex(tricky.gatewayToken));
}

// Gathers the documents that create pods and checks that their labels can be found by the two app
// names, with nothing else among them. If the rendering failed, the list stays empty and the last
// comparison fails.
TEST(AgentManifest, AppSelectorMatchesThePodsOfBothWorkloadsOnly) {
  const std::set<std::string> selected = {"zdr-k8s-agent", "zdr-k8s-cluster-agent"};
  std::vector<std::string> matched;
  for (const YAML::Node& document : YAML::LoadAll(Render(kOrdinary))) {
    std::string kind = document["kind"].Scalar();
    // The check for spec must come before the one for its template: documents such as the
    // Namespace have no spec, and looking further into a missing const node throws.
    bool createsPods = kind == "Pod" || (document["spec"] && document["spec"]["template"]);
    if (!createsPods) continue;
    YAML::Node pods = document["spec"]["template"];
    // A bare Pod or a Job passes the filter above and is rejected here, so adding another kind of
    // workload forces a look at this test.
    ASSERT_TRUE(kind == "DaemonSet" || kind == "Deployment") << kind;
    // The workload's own selector must pick its pods, and the listing's selector must too.
    YAML::Node labels = pods["metadata"]["labels"];
    // Stricter than Kubernetes, which lets pods carry more labels than the selector names: here
    // the two mappings must be equal.
    EXPECT_EQ(Difference(document["spec"]["selector"]["matchLabels"], labels), "") << kind;
    if (labels["app"] && selected.count(labels["app"].Scalar()))
      matched.push_back(kind + "/" + document["metadata"]["name"].Scalar());
  }
  // The list keeps the order of the documents, so the DaemonSet must come before the Deployment.
  EXPECT_EQ(matched, (std::vector<std::string>{"DaemonSet/zdr-k8s-agent",
                                               "Deployment/zdr-k8s-cluster-agent"}));
}

}  // namespace
}  // namespace installer
