// The engine's TUN inbound, which this engine lacks, realised beside it: the
// "tun" inbound becomes a loopback SOCKS inbound with the same tag and a
// random account, and the forwarder makes the TUN from the inbound's
// settings and carries its traffic to that SOCKS inbound. Every outbound
// carries the forwarder's mark so the engine's own traffic leaves beside
// the TUN. The forwarder counts the inbound's bytes, so the engine's own
// inbound counters are switched off.
#pragma once

#include "ForwarderConfig.h"
#include "Json.h"

#include <optional>
#include <string>

namespace tavrine::engine {

struct TunInbound {
    tun::ForwarderConfig forwarder;
    std::string tag; // the inbound's tag, which its counters are named by
    // The configuration asked for the inbound counters of each direction.
    bool countsUplink = false;
    bool countsDownlink = false;
};

// Rewrites a configuration with a "tun" inbound in place; out is empty
// when there is none. An error names the setting that can't be used.
std::string realiseTunInbound(Json &config, std::optional<TunInbound> &out);

} // namespace tavrine::engine
