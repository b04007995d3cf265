// The plan of an outside TUN provider (sing-box or tun2proxy): the private
// key "tavrineTun" read, checked and taken out of a start's configuration,
// the tun-in SOCKS account the provider feeds, and the engine's outbounds
// kept out of the provider's TUN.
#pragma once

#include "base/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrine::core {

// The resolver the TUN providers ask when no other is named.
inline const std::string primaryResolver = "1.1.1.1";

struct PerApp {
    std::string mode; // "", "OFF", "ON" or "BYPASS"
    std::vector<std::string> apps;
    std::vector<std::string> block;
};

// The "tavrineTun" object.
struct TunOptions {
    std::string provider; // "singbox" or "tun2proxy"
    std::string stack;
    std::string name;
    std::vector<std::string> address;
    int64_t mtu = 0;
    std::string dns;
    std::vector<std::string> excluded;
    PerApp perApp;
    std::string custom; // a JSON text; empty when absent

    // Decodes the object (keys in any letter case, an exact match first);
    // an error for a value of the wrong type.
    static std::string decode(const Json &value, TunOptions &out);
    Json toJson() const;
    // Checks and normalises (the MTU default); the first failure decides.
    std::string check();
};

struct SocksAccountOf {
    int port = 0;
    std::string user;
    std::string password;
    bool operator==(const SocksAccountOf &) const = default;
};

struct TunPlan {
    TunOptions options;
    SocksAccountOf socks;
    std::string physical;
    bool keep = false;
};

// DNS through the tunnel: the provider asks the primary resolver, which no
// excluded range may cover.
void protectProviderDNS(TunOptions &options);
std::string tunSocksInbound(const Json &config, SocksAccountOf &out);
// Keeps the engine's own connections out of the provider's TUN: its
// outbounds are bound to the physical interface, which holds wherever the
// provider put its routes (tun2proxy's are in the main table), and carry
// the core's mark as well, which sing-box's own rules let pass.
void bindOutbounds(Json &config, const std::string &interfaceName);
std::string physicalAddress(std::string &error);
std::string physicalInterface(std::string &error);
bool samePlan(const std::optional<TunPlan> &a, const std::optional<TunPlan> &b);
std::string takeSplitOptions(const std::string &config, std::string &out);
void takeSplitOptions(Json &config);

// The steps of start around the provider that the plan needs.
struct TunPlanSteps {
    std::function<std::optional<TunPlan>()> runningPlan;
    std::function<void()> stopProvider;
    std::function<bool()> engineRuns;
    std::function<void()> stopEngine;
    std::function<std::string(std::string &error)> physicalInterface;
    std::function<void(const std::string &)> log;
};

// Step 3 of start: the configuration without "tavrineTun" and with its
// outbounds bound, and the plan; no plan without the key.
std::string prepareTunProvider(const std::string &config, const TunPlanSteps &steps, std::string &out,
                               std::optional<TunPlan> &plan);
// The same on a configuration already read, rewritten in place.
std::string prepareTunProvider(Json &config, const TunPlanSteps &steps, std::optional<TunPlan> &plan);

} // namespace tavrine::core
