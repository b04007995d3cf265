// Server names resolved before a TUN comes up: with DNS outside the tunnel
// the engine would otherwise look its servers up through a TUN that already
// captures the machine's DNS. The addresses replace the names in the
// outbounds, and each replaced name stays where the server must still see
// it (TLS server name, HTTP host, gRPC authority). A WireGuard peer's
// endpoint ("host:port") is looked up the same way, keeping its port.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrine::core {

struct ServerNameSteps {
    std::function<bool()> engineRuns = [] { return false; };
    std::function<void()> stopEngine = [] {};
    // The first IPv4 address of a name that is neither unspecified nor
    // loopback; empty when there is none.
    std::function<std::string(const std::string &name)> lookup;
    std::function<void(const std::string &)> log = [](const std::string &) {};
    std::chrono::milliseconds deadline {4000};
};

// The system resolver's answer for lookup.
std::string lookupIpv4(const std::string &name);

std::vector<Json *> serverObjects(Json &outbound);
// The "endpoint" texts of a WireGuard outbound's peers.
std::vector<Json *> peerEndpoints(Json &outbound);
std::vector<std::string> serverNames(Json &config);
std::map<std::string, std::string> lookupServers(const std::vector<std::string> &names, const ServerNameSteps &steps);
void applyServerAddresses(Json &config, const std::map<std::string, std::string> &addresses);
void pinServerName(Json &outbound, const std::string &name);

// Step 4 of start; never fails, returns the text as it came on any trouble.
std::string resolveServersForTun(const std::string &config, bool hasPlan, const ServerNameSteps &steps);
// The same on a configuration already read; whether it changed it.
bool resolveServersForTun(Json &config, bool hasPlan, const ServerNameSteps &steps);

} // namespace tavrine::core
