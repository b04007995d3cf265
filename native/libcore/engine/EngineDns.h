// The "dns" outbound as this engine can run it: the engine's own outbound
// of that name has no rules, reports no lookups and can't be dialed through
// another outbound, so each one becomes a redirect to the core's responder
// (DnsOutbound.h). The engine keeps two loopback ways for the responder: its
// built-in DNS for A/AAAA lookups, and the way to the outbound's upstream
// server, routed as the outbound's dialer proxy asks (through an outbound,
// back into routing for a loopback outbound, or directly).
#pragma once

#include "dns/DnsOutbound.h"
#include "base/Json.h"

#include <string>
#include <vector>

namespace tavrine::engine {

struct DnsOutboundPlan {
    std::string tag;
    // Where the outbound that redirects to the responder sits in the
    // realised configuration's outbounds.
    size_t outboundAt = 0;
    dns::ResponderSetup setup;
    // The engine's two inbounds of the responder, by tag.
    std::string lookupInbound;
    std::string upstreamInbound;
};

// Rewrites every dns outbound of the configuration in place; out holds one
// plan per outbound. Loopback outbounds used only as such dialer proxies
// go. An error names what can't be run. No port is chosen yet: the
// redirect goes nowhere and the two inbounds have none until placeDnsPorts.
std::string realiseDnsOutbounds(Json &config, std::vector<DnsOutboundPlan> &out);

// Gives every plan's three loopback ports the values the caller chose,
// kDnsPortsPerPlan for each plan, and the realised configuration with
// them: the responder's port and the redirect to it, the engine's two
// inbounds and the responder's way to them. A port found free can be taken
// before it is bound, so a start places them again on each of its tries.
void placeDnsPorts(Json &config, std::vector<DnsOutboundPlan> &plans, const std::vector<int> &ports);
constexpr size_t kDnsPortsPerPlan = 3;

// The loopback ports the engine itself binds for the plans.
std::vector<int> dnsInboundPorts(const std::vector<DnsOutboundPlan> &plans);

} // namespace tavrine::engine
