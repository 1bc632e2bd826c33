// Both collector configurations, held against the keys the collector 0.113.0 accepts: the table
// in testdata/collector_0.113.0_keys.yaml, taken from the collector's public source (its header
// and each component's entry name the files and revisions read).
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/collector_config_check.hpp"
#include "testsupport/rendered_manifest.hpp"
#include "testsupport/setting_combinations.hpp"

namespace installer {
namespace {

using testsupport::RenderedDocuments;

using testsupport::CollectorConfigFaults;
using testsupport::EnvironmentOrderFaults;
using Faults = std::vector<std::string>;

const YAML::Node& Keys() {
  static const YAML::Node keys =
      YAML::LoadFile(ZKA_MANIFEST_TESTDATA "/collector_0.113.0_keys.yaml");
  return keys;
}

// Each configuration with the workload whose first container runs it.
struct Agent {
  const char* name;
  int config, workload;
};
constexpr Agent kAgents[] = {{"per-node agent", 5, 6}, {"cluster agent", 7, 8}};

YAML::Node Containers(const std::vector<YAML::Node>& documents, int workload) {
  return documents[workload]["spec"]["template"]["spec"]["containers"];
}

TEST(CollectorConfiguration, BothAgentsUseOnlyWhatTheCollectorAccepts) {
  for (const auto& combination : testsupport::kSettingCombinations) {
    SCOPED_TRACE(combination.name);
    std::vector<YAML::Node> documents = RenderedDocuments(combination.settings);
    ASSERT_EQ(documents.size(), 9u);
    for (const Agent& agent : kAgents) {
      SCOPED_TRACE(agent.name);
      YAML::Node containers = Containers(documents, agent.workload);
      YAML::Node config = YAML::Load(documents[agent.config]["data"]["config.yaml"].Scalar());
      EXPECT_EQ(CollectorConfigFaults(config, Keys(), containers[0]["env"]), Faults{});
      for (const YAML::Node& container : containers)
        EXPECT_EQ(EnvironmentOrderFaults(container["env"]), Faults{}) << container["name"];
    }
  }
}

// A node that differs from the rendered one in a single place; the mutations keep the rest.
YAML::Node Path(YAML::Node node, std::initializer_list<const char*> keys) {
  for (const char* key : keys) node.reset(node[key]);
  return node;
}

TEST(CollectorConfiguration, CatchesEachPlantedFault) {
  struct Case {
    const char* name;
    int agent;  // index into kAgents
    std::function<void(YAML::Node& config, YAML::Node& keys, YAML::Node& env)> plant;
    Faults faults;
  };
  const std::string kubeletstatsModule =
      "github.com/open-telemetry/opentelemetry-collector-contrib/receiver/kubeletstatsreceiver";
  const Case cases[] = {
      {"an unknown key",
       0,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"receivers", "filelog", "retry_on_failure"})["enabeld"] = true;
       },
       {"receivers::filelog::retry_on_failure::enabeld: not a key of filelog at 0.113.0"}},
      {"a key of another component",
       1,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"receivers", "k8s_cluster"})["metric_groups"] = "[node]";
       },
       {"receivers::k8s_cluster::metric_groups: not a key of k8s_cluster at 0.113.0"}},
      {"a misspelt receiver",
       0,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         YAML::Node receivers = config["receivers"];
         receivers["kubeletstat"] = YAML::Clone(receivers["kubeletstats"]);
         receivers.remove("kubeletstats");
         Path(config, {"service", "pipelines", "metrics"})["receivers"][0] = "kubeletstat";
       },
       {"receivers::kubeletstat: no receiver of type kubeletstat among the contrib "
        "distribution's components"}},
      {"a component the distribution lacks",
       0,
       [&](YAML::Node&, YAML::Node& keys, YAML::Node&) {
         YAML::Node kept;
         for (const YAML::Node& module : keys["distribution"]["modules"])
           if (module.Scalar() != kubeletstatsModule) kept.push_back(module.Scalar());
         keys["distribution"]["modules"] = kept;
       },
       {"receivers::kubeletstats: kubeletstats (" + kubeletstatsModule +
        ") is not in the contrib distribution"}},
      {"a pipeline naming an undefined processor",
       0,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"service", "pipelines", "metrics", "processors"}).push_back("batch/fast");
       },
       {"service::pipelines::metrics::processors: batch/fast is not defined under processors"}},
      {"a receiver in a pipeline of another signal",
       0,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"service", "pipelines", "logs/k8s_pods", "receivers"})
             .push_back("kubeletstats");
       },
       {"service::pipelines::logs/k8s_pods::receivers: kubeletstats takes no logs"}},
      {"an extension used but not listed",
       0,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"service"})["extensions"] = YAML::Load("[health_check, bearertokenauth]");
       },
       {"receivers::filelog::storage: file_storage/filelog is not listed in service::extensions"}},
      {"an extension used but not defined",
       1,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"exporters", "otlphttp", "auth"})["authenticator"] = "oauth2client";
       },
       {"exporters::otlphttp::auth::authenticator: extension oauth2client is not defined"}},
      {"an operator of an unknown type",
       0,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"receivers", "filelog", "operators"})[1]["type"] = "json";
       },
       {"receivers::filelog::operators[1]::type: no operator type json in filelog at 0.113.0"}},
      {"an ${env:} never set",
       1,
       [](YAML::Node& config, YAML::Node&, YAML::Node&) {
         Path(config, {"processors", "resource/k8s", "attributes"})[0]["value"] =
             "${env:K8S_NODE_ZONE}";
       },
       {"processors::resource/k8s::attributes[0]::value: ${env:K8S_NODE_ZONE} is not set in the "
        "container's environment"}},
      {"a variable the configuration needs, gone from the container",
       0,
       [](YAML::Node&, YAML::Node&, YAML::Node& env) {
         YAML::Node kept;
         for (const YAML::Node& variable : env)
           if (variable["name"].Scalar() != "MEMORY_SPIKE_LIMIT_MIB") kept.push_back(variable);
         env = kept;
       },
       {"processors::memory_limiter::spike_limit_mib: ${env:MEMORY_SPIKE_LIMIT_MIB} is not set "
        "in the container's environment"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<YAML::Node> documents = RenderedDocuments({});
    const Agent& agent = kAgents[c.agent];
    YAML::Node config = YAML::Load(documents[agent.config]["data"]["config.yaml"].Scalar());
    YAML::Node keys = YAML::Clone(Keys());
    YAML::Node env = YAML::Clone(Containers(documents, agent.workload)[0]["env"]);
    c.plant(config, keys, env);
    EXPECT_EQ(CollectorConfigFaults(config, keys, env), c.faults);
  }
}

// Kubernetes expands $(NAME) only for a variable defined above it in the same list.
TEST(CollectorConfiguration, CatchesAVariableDefinedAfterItsUse) {
  std::vector<YAML::Node> documents =
      RenderedDocuments({.kubeletAddress = "ip", .proxy = "http://proxy.corp:3128"});
  YAML::Node env = YAML::Clone(Containers(documents, 6)[0]["env"]);
  ASSERT_EQ(EnvironmentOrderFaults(env), Faults{});
  // The cluster name taken from the unit, which comes later; NO_PROXY put first.
  for (YAML::Node variable : env)
    if (variable["name"].Scalar() == "K8S_CLUSTER_NAME") variable["value"] = "$(OU)";
  YAML::Node moved;
  moved.push_back(env[env.size() - 1]);
  for (std::size_t i = 0; i + 1 < env.size(); ++i) moved.push_back(env[i]);
  EXPECT_EQ(EnvironmentOrderFaults(moved),
            (Faults{"NO_PROXY: $(K8S_NODE_NAME) is not defined before it",
                    "NO_PROXY: $(K8S_NODE_IP) is not defined before it",
                    "K8S_CLUSTER_NAME: $(OU) is not defined before it"}));
}

}  // namespace
}  // namespace installer
