/*
 * Swaps server names for IPv4 addresses in a configuration's outbounds, in three passes over one
 * Json tree. serverNames collects the names, lookupServers resolves them in parallel under a
 * deadline, and applyServerAddresses writes the addresses in and has pinServerName keep the old
 * name in the stream settings. The first and last pass find their targets through serverObjects
 * and peerEndpoints, which return pointers into the tree, so its lists must not be changed while
 * those are in use. resolveServersForTun sets the order and stops a running engine between
 * collecting and resolving.
 */
#include "cmd/tavrine-core/control/ServerNames.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <set>
#include <thread>

namespace tavrine::core {

namespace {

bool isIp(const std::string &text)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two results.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// A dot is required, so a bare "localhost" is left alone; a colon or slash rules out IPv6 text,
// "host:port", URLs and paths.
bool isServerName(const Json &address)
{
    if (!address.is_string())
        return false;
    const std::string a = address.get<std::string>();
    return !isIp(a) && a.find('.') != std::string::npos && a.find(':') == std::string::npos
        && a.find('/') == std::string::npos;
}

// Null and "" count as unset, so pinServerName may fill them; a value of another kind, even a
// number, counts as set and stays.
bool empty(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

// A WireGuard peer's "endpoint" is "host:port"; the host, when it is a
// server name, else empty. A bracketed IPv6 literal holds ":" and is none.
std::string endpointName(const Json &endpoint)
{
    if (!endpoint.is_string())
        return {};
    const std::string text = endpoint.get<std::string>();
    // The last colon splits off the port, which must be digits only: "vpn.example.com:51820" gives
    // "vpn.example.com", while "vpn.example.com:" gives nothing.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()
        || text.find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return {};
    const Json host = text.substr(0, colon);
    return isServerName(host) ? host.get<std::string>() : std::string();
}

} // namespace

std::string lookupIpv4(const std::string &name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    // With one socket type asked for, the resolver does not repeat an address for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
        return {};
    std::string found;
    for (addrinfo *a = list; a && found.empty(); a = a->ai_next) {
        const auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
        const uint32_t v = ntohl(in->sin_addr.s_addr);
        if (v == 0 || (v >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeaddrinfo(list);
    return found;
}

std::vector<Json *> serverObjects(Json &outbound)
{
    std::vector<Json *> out;
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        return out;
    for (const char *list : {"vnext", "servers"}) {
        const auto it = settings->find(list);
        if (it != settings->end() && it->is_array())
            for (auto &e : *it)
                if (e.is_object())
                    out.push_back(&e);
    }
    // The flat form, with address and port directly in settings, counts only when neither list
    // held an object.
    if (out.empty() && settings->contains("address") && settings->contains("port"))
        out.push_back(&*settings);
    return out;
}

std::vector<Json *> peerEndpoints(Json &outbound)
{
    std::vector<Json *> out;
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        return out;
    const auto peers = settings->find("peers");
    if (peers != settings->end() && peers->is_array())
        for (auto &peer : *peers)
            if (peer.is_object())
                if (const auto e = peer.find("endpoint"); e != peer.end() && e->is_string())
                    out.push_back(&*e);
    return out;
}

std::vector<std::string> serverNames(Json &config)
{
    // The set drops duplicates, so a name shared by several outbounds costs one lookup, and one
    // thread in lookupServers.
    std::set<std::string> names;
    const auto outbounds = config.find("outbounds");
    if (outbounds != config.end() && outbounds->is_array())
        for (auto &o : *outbounds) {
            if (!o.is_object())
                continue;
            for (Json *server : serverObjects(o))
                if (server->contains("address") && isServerName((*server)["address"]))
                    names.insert((*server)["address"].get<std::string>());
            for (Json *endpoint : peerEndpoints(o))
                if (const std::string name = endpointName(*endpoint); !name.empty())
                    names.insert(name);
        }
    return {names.begin(), names.end()};
}

std::map<std::string, std::string> lookupServers(const std::vector<std::string> &names, const ServerNameSteps &steps)
{
    // Lookups that outlive the deadline finish on their own and are ignored.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::map<std::string, std::string> found;
        size_t ended = 0;
    };
    // Each thread owns a reference to this state and copies of the name and the lookup, because it
    // may still run after this function has returned and the caller's steps are gone.
    auto shared = std::make_shared<Shared>();
    for (const std::string &name : names) {
        std::thread([shared, name, lookup = steps.lookup] {
            // The slow part runs before the lock is taken; under it, the names would be resolved
            // one after another.
            const std::string address = lookup(name);
            std::lock_guard lock(shared->mutex);
            if (!address.empty())
                shared->found[name] = address;
            // Failed lookups count too; otherwise one unknown name would hold the caller until the
            // deadline.
            ++shared->ended;
            shared->done.notify_all();
        }).detach();
    }
    std::unique_lock lock(shared->mutex);
    // With three names, two answered and one hanging, this waits out the deadline and two
    // addresses are returned.
    shared->done.wait_for(lock, steps.deadline, [&] { return shared->ended == names.size(); });
    // The copy is made while the lock is held, since a late thread may still insert.
    return shared->found;
}

void pinServerName(Json &outbound, const std::string &name)
{
    // A copy is edited and put back at the end unless it is empty, so an outbound without stream
    // settings gains none when there was nothing to pin.
    Json stream = outbound.contains("streamSettings") && outbound["streamSettings"].is_object()
        ? outbound["streamSettings"]
        : Json::object();
    const std::string security =
        stream.value("security", Json()).is_string() ? stream["security"].get<std::string>() : "";
    if (security == "tls") {
        Json &tls = stream["tlsSettings"];
        if (!tls.is_object())
            tls = Json::object();
        if (empty(tls, "serverName"))
            tls["serverName"] = name;
    } else if (!(security == "reality" && stream.contains("realitySettings") && stream["realitySettings"].is_object()
                 && !empty(stream["realitySettings"], "serverName"))) {
        // Also reached by "reality" without a serverName of its own.
        const std::string network =
            stream.value("network", Json()).is_string() ? stream["network"].get<std::string>() : "";
        for (const char *key : {"wsSettings", "httpupgradeSettings", "xhttpSettings", "splithttpSettings"}) {
            if (!stream.contains(key) || !stream[key].is_object()) {
                // A missing block is created only for the network in use: "ws" gives "wsSettings"
                // and matches the first key, "tcp" gives "tcpSettings" and matches none. Blocks
                // already there are filled whatever the network.
                if (network + "Settings" != key)
                    continue;
                stream[key] = Json::object();
            }
            if (empty(stream[key], "host"))
                stream[key]["host"] = name;
        }
        if (stream.contains("grpcSettings") && stream["grpcSettings"].is_object()
            && empty(stream["grpcSettings"], "authority"))
            stream["grpcSettings"]["authority"] = name;
    }
    if (!stream.empty())
        outbound["streamSettings"] = std::move(stream);
}

void applyServerAddresses(Json &config, const std::map<std::string, std::string> &addresses)
{
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return;
    for (auto &o : *outbounds) {
        if (!o.is_object())
            continue;
        // The servers of an outbound share one streamSettings, so only the first replaced name can
        // be pinned.
        std::string first;
        for (Json *server : serverObjects(o)) {
            const auto a = server->find("address");
            if (a == server->end() || !a->is_string())
                continue;
            const auto hit = addresses.find(a->get<std::string>());
            if (hit == addresses.end())
                continue;
            if (first.empty())
                first = hit->first;
            *a = hit->second;
        }
        if (!first.empty())
            pinServerName(o, first);
        // WireGuard knows its server by key alone: nothing to pin.
        for (Json *endpoint : peerEndpoints(o)) {
            const std::string name = endpointName(*endpoint);
            const auto hit = name.empty() ? addresses.end() : addresses.find(name);
            if (hit != addresses.end())
                *endpoint = hit->second + endpoint->get<std::string>().substr(name.size());
        }
    }
}

std::string resolveServersForTun(const std::string &config, bool hasPlan, const ServerNameSteps &steps)
{
    Json parsed;
    std::string error;
    // The caller's own text goes back unless an address was put in, so an unchanged configuration
    // is not reformatted.
    if (!parseObject(config, parsed, error) || !resolveServersForTun(parsed, hasPlan, steps))
        return config;
    return compact(parsed);
}

bool resolveServersForTun(Json &parsed, bool hasPlan, const ServerNameSteps &steps)
{
    // Only a boolean true skips the lookups; the string "true" does not.
    if (const auto dns = parsed.find("tavrineDnsThroughVpn");
        dns != parsed.end() && dns->is_boolean() && dns->get<bool>())
        return false;
    // A plan settles it alone; otherwise one inbound with protocol "tun" is enough.
    bool tun = hasPlan;
    if (const auto ins = parsed.find("inbounds"); !tun && ins != parsed.end() && ins->is_array())
        for (const auto &in : *ins)
            if (in.is_object() && in.value("protocol", Json()) == "tun")
                tun = true;
    if (!tun)
        return false;
    const std::vector<std::string> names = serverNames(parsed);
    // Leaving before the stop below keeps a running engine up when there is nothing to look up.
    if (names.empty())
        return false;
    // The TUN of the connection before must be gone while names are looked up.
    if (steps.engineRuns())
        steps.stopEngine();
    const auto found = lookupServers(names, steps);
    // The tree is still untouched here, but an engine that was running has already been stopped.
    if (found.empty()) {
        std::string joined;
        for (const auto &n : names)
            joined += (joined.empty() ? "" : ", ") + n;
        steps.log("server names before the tunnel: none resolved (" + joined + ")");
        return false;
    }
    // A partial result is used: with 2 of 3 names found, the third stays in the configuration as a
    // name.
    applyServerAddresses(parsed, found);
    steps.log("server names before the tunnel: " + std::to_string(found.size()) + " of " + std::to_string(names.size())
              + " resolved");
    return true;
}

} // namespace tavrine::core
