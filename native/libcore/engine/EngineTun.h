// The TUN inbound of a configuration, served one of two ways. Either the
// engine's own TUN inbound carries the traffic and we only address and
// route its interface (the engine sees each connection's real source, so
// its process rules can match programs), or our forwarder makes the TUN and
// carries its traffic to a loopback SOCKS inbound with the same tag and a
// random account (the listed programs' flows to inbounds of their rules'
// own). Checks and engines started without the TUN get that SOCKS
// inbound either way, so they never make an interface. Every outbound
// carries the mark that keeps the engine's own traffic beside the TUN.
// With the forwarder, it counts the inbound's bytes and the engine's own
// inbound counters are switched off.
#pragma once

#include "tun/ForwarderConfig.h"
#include "base/Json.h"

#include <optional>
#include <string>

namespace tavrine::engine {

enum class TunStack {
    Engine, // the engine's own TUN inbound
    Forwarder, // our TUN-to-SOCKS forwarder
};

// Whether a routing rule picks connections by the program behind them (the
// engine then needs the rights to read other users' /proc entries). Our
// forwarder takes such rules for its own traffic (ProgramInbounds.h).
bool routesByProgram(const Json &config);

// How TUN inbounds realised from now on are served (process-wide). Ours by
// default: it carries about twice the bytes for a seventh of the CPU, and
// applies the rules by program without the engine's per-connection cost.
void setTunStack(TunStack stack);
TunStack tunStack();

struct TunInbound {
    TunStack stack = TunStack::Engine;
    tun::ForwarderConfig forwarder;
    // The engine's own inbound, put in place of the SOCKS one when the
    // engine starts with its TUN (TunStack::Engine).
    Json engineInbound;
    std::string tag; // the inbound's tag, which its counters are named by
    // The configuration asked for the inbound counters of each direction.
    bool countsUplink = false;
    bool countsDownlink = false;
};

// Rewrites a configuration with a "tun" inbound in place; out is empty
// when there is none. An error names the setting that can't be used.
std::string realiseTunInbound(Json &config, std::optional<TunInbound> &out);

} // namespace tavrine::engine
