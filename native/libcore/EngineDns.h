// The "dns" outbound as this engine can run it: the engine's own outbound
// of that name has no rules, reports no lookups and can't be dialed through
// another outbound, so each one becomes a redirect to the core's responder
// (DnsOutbound.h). The engine keeps two loopback ways for the responder: its
// built-in DNS for A/AAAA lookups, and the way to the outbound's upstream
// server, routed as the outbound's dialer proxy asks (through an outbound,
// back into routing for a loopback outbound, or directly).
#pragma once

#include "DnsOutbound.h"
#include "Json.h"

#include <string>
#include <vector>

namespace tavrine::engine {

struct DnsOutboundPlan {
    std::string tag;
    dns::ResponderSetup setup;
};

// Rewrites every dns outbound of the configuration in place; out holds one
// plan per outbound. Loopback outbounds used only as such dialer proxies
// go. An error names what can't be run.
std::string realiseDnsOutbounds(Json &config, std::vector<DnsOutboundPlan> &out);

} // namespace tavrine::engine
