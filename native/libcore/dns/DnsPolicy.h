// DNS through the tunnel: the configuration rewrite that sends every DNS
// query the engine sees, and every name it resolves itself, through a proxy
// server, while the proxy servers' own names are resolved directly.
#pragma once

#include "base/Json.h"

#include <string>
#include <vector>

namespace tavrine::dns {

// The rewrite for the private key "tavrineDnsThroughVpn" (declared with the
// configuration chain as prepareDNSPolicy).
std::string prepareDNSPolicy(Json &config);
std::string prepareDNSPolicy(const std::string &text, std::string &out);

// The names of the proxy servers as "full:" domain entries, sorted; IP
// literals and what can't be a name are left out.
std::vector<std::string> dnsEndpointDomains(const Json &outbounds);

// Whether an outbound protocol is one of the proxies the rewrite routes
// DNS through.
bool isDnsProxyProtocol(const std::string &protocol);

} // namespace tavrine::dns
