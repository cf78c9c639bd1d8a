// Which proxy, if any, a request goes through, from the proxy variables of the environment.
#pragma once

#include <string>

#include "homeserver/transport/transport.h"
#include "modules/url/url.h"

namespace homeserver {

struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

ProxyEnvironment ReadProxyEnvironment(const EnvironmentLookup& environment);

// The proxy URL for a request to `target` (scheme "http" or "https"), or "" to connect directly.
// "localhost" and loopback addresses are always reached directly, as are hosts that noProxy lists:
// comma-separated entries, each a host name (matching it and its subdomains), ".name" or "*.name"
// (subdomains only), an IP address or CIDR range, optionally with ":port"; "*" alone matches every
// host. A proxy given without a scheme is taken as "http://".
std::string ProxyFor(const ProxyEnvironment& env, const url::Url& target);

}  // namespace homeserver
