#include "engine/EngineTun.h"

#include "engine/DirectMark.h"
#include "base/Json.h"
#include "base/Net.h"
#include "engine/ProgramInbounds.h"
#include "base/Text.h"

#include <atomic>
#include <regex>

namespace tavrine::engine {

namespace {

std::atomic<TunStack> g_stack {TunStack::Forwarder};

// A list of prefixes; an error names the first that doesn't parse.
std::string prefixes(const Json &settings, const char *key, std::vector<std::string> &out)
{
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null())
        return {};
    if (!it->is_array())
        return std::string("engine: TUN ") + key + " is not a list";
    for (const auto &e : *it) {
        tun::Prefix p;
        if (!e.is_string() || !tun::Prefix::parse(e.get<std::string>(), p))
            return std::string("engine: bad TUN ") + key + " entry "
                + quote(e.is_string() ? e.get<std::string>() : e.dump());
        out.push_back(e.get<std::string>());
    }
    return {};
}

// The loop guard's sources: UDP from the machine's own addresses that came
// back into the TUN. Through SOCKS every source is the loopback address, so
// the forwarder drops these itself.
std::vector<std::string> loopGuardSources(const Json &config)
{
    std::vector<std::string> sources;
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object() || !routing->contains("rules")
        || !(*routing)["rules"].is_array())
        return sources;
    for (const auto &rule : (*routing)["rules"]) {
        if (!rule.is_object() || textOf(rule, "outboundTag") != "tavrine-loop" || !rule.contains("source")
            || !rule["source"].is_array())
            continue;
        for (const auto &s : rule["source"])
            if (s.is_string())
                sources.push_back(s.get<std::string>());
    }
    return sources;
}

} // namespace

bool routesByProgram(const Json &config)
{
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object() || !routing->contains("rules")
        || !(*routing)["rules"].is_array())
        return false;
    for (const auto &rule : (*routing)["rules"])
        if (rule.is_object() && rule.contains("process"))
            return true;
    return false;
}

void setTunStack(TunStack stack)
{
    g_stack = stack;
}

TunStack tunStack()
{
    return g_stack;
}

std::string realiseTunInbound(Json &config, std::optional<TunInbound> &out)
{
    out.reset();
    const auto inbounds = config.find("inbounds");
    if (inbounds == config.end() || !inbounds->is_array())
        return {};
    Json *tunIn = nullptr;
    for (auto &in : *inbounds) {
        if (!in.is_object() || textOf(in, "protocol") != "tun")
            continue;
        if (tunIn)
            return "engine: only one TUN inbound can run";
        tunIn = &in;
    }
    if (!tunIn)
        return {};

    TunInbound t;
    const Json settings =
        tunIn->contains("settings") && (*tunIn)["settings"].is_object() ? (*tunIn)["settings"] : Json::object();
    t.forwarder.name = textOf(settings, "name");
    // The kernel's limit on interface names is stricter than the TUN name
    // pattern: 15 characters, no blanks.
    static const std::regex namePattern("^[A-Za-z0-9_-]{1,15}$");
    if (!std::regex_match(t.forwarder.name, namePattern))
        return "engine: bad TUN name " + quote(t.forwarder.name);
    const auto mtu = settings.find("mtu");
    const int64_t m = mtu != settings.end() && mtu->is_number_integer() ? mtu->get<int64_t>() : 0;
    t.forwarder.mtu = m >= 576 && m <= 65535 ? static_cast<int>(m) : 1500;
    if (auto e = prefixes(settings, "gateway", t.forwarder.addresses); !e.empty())
        return e;
    if (auto e = prefixes(settings, "autoSystemRoutingTable", t.forwarder.routes); !e.empty())
        return e;
    if (t.forwarder.addresses.empty())
        return "engine: the TUN has no address";
    t.forwarder.udpBlockedSources = loopGuardSources(config);
    t.tag = textOf(*tunIn, "tag");
    t.stack = g_stack.load();
    if (t.stack == TunStack::Engine) {
        // The engine reads only these; addresses and routes are ours to set.
        t.engineInbound = {{"protocol", "tun"},
                           {"port", 0},
                           {"settings", {{"name", t.forwarder.name}, {"MTU", t.forwarder.mtu}}}};
        for (const char *keep : {"tag", "sniffing"})
            if (tunIn->contains(keep))
                t.engineInbound[keep] = (*tunIn)[keep];
    }

    const int port = freeLoopbackPort();
    if (port <= 0)
        return "engine: no free loopback port for the TUN";
    t.forwarder.socks = {port, randomHex(12), randomHex(12)};
    Json socks = {
        {"protocol", "socks"},
        {"listen", "127.0.0.1"},
        {"port", port},
        {"settings",
         {{"auth", "password"},
          {"accounts", Json::array({{{"user", t.forwarder.socks.user}, {"pass", t.forwarder.socks.password}}})},
          {"udp", true},
          {"ip", "127.0.0.1"}}}};
    for (const char *keep : {"tag", "sniffing"})
        if (tunIn->contains(keep))
            socks[keep] = (*tunIn)[keep];
    *tunIn = std::move(socks);
    // The engine's own TUN shows the engine the programs itself.
    if (t.stack == TunStack::Forwarder)
        if (auto e = takeProgramRules(config, *tunIn, t.forwarder.programRoutes); !e.empty())
            return e;

    markOutbounds(config, t.forwarder.mark);

    // The interface (or the forwarder) sees every byte of the TUN: the
    // engine's own inbound counters, costly on every connection and blind
    // to its TUN inbound, are not needed.
    const auto policy = config.find("policy");
    if (policy != config.end() && policy->is_object() && policy->contains("system")
        && (*policy)["system"].is_object()) {
        Json &system = (*policy)["system"];
        const auto asked = [&](const char *key) {
            const bool on = system.contains(key) && system[key].is_boolean() && system[key].get<bool>();
            system.erase(key);
            return on;
        };
        t.countsUplink = asked("statsInboundUplink");
        t.countsDownlink = asked("statsInboundDownlink");
    }
    out = std::move(t);
    return {};
}

} // namespace tavrine::engine
