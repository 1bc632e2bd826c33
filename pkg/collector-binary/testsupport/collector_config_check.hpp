#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace testsupport {

// What the collector would refuse or get wrong in config, one collector's configuration, held
// against keys, the table of the components of its distribution and the keys each accepts (a
// fixture whose grammar its own header describes), and against environment, the env list of the
// container that runs it. Each fault is "PATH: what", PATH in the collector's own form
// (receivers::filelog::operators[1]::type): a section, component type, key or operator type the
// table does not know; a component whose module the distribution lacks; a service extension, or
// a pipeline's receiver, processor or exporter, that is not defined, or a component in a
// pipeline of a signal it does not take; an extension a component names that is not defined or
// not listed in service::extensions; a ${env:NAME} the environment does not set. In the order
// found; nothing when config holds none of these.
std::vector<std::string> CollectorConfigFaults(const YAML::Node& config, const YAML::Node& keys,
                                               const YAML::Node& environment);

// The $(NAME) references in the values of a container's env list that Kubernetes leaves
// unexpanded: NAME is neither defined above the variable in the list nor one of the service
// variables the kubelet adds for the API server. Each as "VARIABLE: $(NAME) is not defined before
// it"; $$ is Kubernetes' escape and starts no reference.
std::vector<std::string> EnvironmentOrderFaults(const YAML::Node& environment);

}  // namespace testsupport
