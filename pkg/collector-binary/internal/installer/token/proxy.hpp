#pragma once

#include <string>

#include "installer/common/os_names.hpp"
#include "os/environment.hpp"

namespace installer::token {

// The proxy for https requests and the hosts reached without it, in libcurl's terms.
struct ProxySettings {
  std::string proxy;    // empty: connect directly
  std::string noProxy;  // comma-separated hosts, domains and CIDR ranges; "*" for all
};

// HTTPS_PROXY (else https_proxy) names the proxy, NO_PROXY (else no_proxy) the exceptions;
// localhost and the loopback addresses are always reached directly.
ProxySettings ProxyFromEnvironment(const Environment& env);

}  // namespace installer::token
