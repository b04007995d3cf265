// What a failed delay measurement ran into. The engine closes a refused,
// reset or failed connection to its server without saying why to the
// client behind it, and only its log (off for a measurement) names the
// cause; asking the measured server directly in the time left names it, so
// the result says what happened instead of looking like a time-out.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <functional>
#include <string>

namespace tavrine::delay {

// The words each named failure starts with; the desktop knows them, as it
// knows kCertificateRefused.
inline constexpr const char *kServerRefused = "server refused the connection";
inline constexpr const char *kServerReset = "server reset the connection";
inline constexpr const char *kNameNotResolved = "server name not resolved";

// The server a TCP outbound dials on its own: its first vnext or servers
// entry.
struct ProbeTarget {
    std::string host; // name or address, as the outbound has it
    int port = 0;
};

// False for outbounds over UDP, through another outbound, or without one
// server to reach.
bool probeTarget(const Json &outbound, ProbeTarget &out);

// Empty when the server took the connection (and the handshake) or the
// time ran out; else one of the words above, ": " and the detail.
std::string probeFailure(const ProbeTarget &target, std::chrono::milliseconds timeout,
                         const std::function<void(int fd)> &socketControl = {});

} // namespace tavrine::delay
