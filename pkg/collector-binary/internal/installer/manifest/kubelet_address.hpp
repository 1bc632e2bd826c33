#pragma once

#include <string>
#include <string_view>

#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer {

// The template with the per-node agent addressing its kubelet by the node's IP address instead
// of its name: the collector container gets K8S_NODE_IP from the pod's status.hostIP, and the
// kubeletstats endpoint becomes "https://${env:K8S_NODE_IP}:10250". That form serves IPv4 nodes
// only: an IPv6 address would need brackets the collector cannot add to a variable. Fails when
// the template lacks the endpoint or the node-name variable to build on.
Result<std::string> AddressKubeletByIP(std::string_view manifestTemplate);

}  // namespace installer
