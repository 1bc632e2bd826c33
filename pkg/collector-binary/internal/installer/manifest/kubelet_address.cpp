/*
 * Rewrites a manifest template held as text, through exact string matches rather than a YAML
 * parser. The endpoint is replaced first, then a second variable is inserted behind the first, and
 * a failed step returns an error instead of a partly edited manifest.
 */
#include "installer/manifest/kubelet_address.hpp"

namespace installer {
namespace {

constexpr std::string_view kByName = "endpoint: \"https://${env:K8S_NODE_NAME}:10250\"";
constexpr std::string_view kByIP = "endpoint: \"https://${env:K8S_NODE_IP}:10250\"";
constexpr std::string_view kNodeNameVariable =
    "- name: K8S_NODE_NAME\n"
    "              valueFrom:\n"
    "                fieldRef:\n"
    "                  fieldPath: spec.nodeName\n";
// Indented in full because it is inserted at the start of a line, whereas the text above is
// matched from its dash.
constexpr std::string_view kNodeIPVariable =
    "            - name: K8S_NODE_IP\n"
    "              valueFrom:\n"
    "                fieldRef:\n"
    "                  fieldPath: status.hostIP\n";

// Where text occurs once in manifest; npos when it does not, or more than once.
size_t Once(std::string_view manifest, std::string_view text) {
  size_t at = manifest.find(text);
  if (at == std::string_view::npos || manifest.find(text, at + 1) != std::string_view::npos)
    return std::string_view::npos;
  return at;
}

}  // namespace

Result<std::string> AddressKubeletByIP(std::string_view manifestTemplate) {
  std::string manifest(manifestTemplate);
  size_t endpoint = Once(manifest, kByName);
  if (endpoint == std::string::npos)
    return Fail("the manifest template has no kubelet endpoint addressed by node name");
  manifest.replace(endpoint, kByName.size(), kByIP);
  // Searched only after the replacement, which shortens the text and would shift an offset taken
  // earlier.
  size_t variable = Once(manifest, kNodeNameVariable);
  if (variable == std::string::npos)
    return Fail("the manifest template gives the per-node agent no K8S_NODE_NAME");
  manifest.insert(variable + kNodeNameVariable.size(), kNodeIPVariable);
  return manifest;
}

}  // namespace installer
