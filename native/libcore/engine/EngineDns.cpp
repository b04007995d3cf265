/*
 * Replaces each dns outbound of a configuration with a redirect to a responder on loopback, and
 * adds the inbounds, outbounds and rules through which the responder gets back into the engine.
 * The structural rewrite comes first and records a plan per outbound; port placement then finds
 * the changed entries again by the plan's index and tags, so it can be repeated with other ports.
 * The plans are the only state passed between the two steps, and their port numbers mean something
 * only after placement.
 */
#include "engine/EngineDns.h"

#include "base/Json.h"
#include "base/Net.h"
#include "base/PublicEndpoints.h"
#include "base/Text.h"
#include "base/Tags.h"

#include <algorithm>
#include <set>

namespace tavrine::engine {

namespace {

// The outbound another one is dialed through: sockopt.dialerProxy, or
// proxySettings.tag as the engine's dialect spells it.
std::string dialerOf(const Json &o)
{
    if (!o.is_object())
        return {};
    // When both settings are present, a non-empty proxySettings.tag wins; an empty one falls
    // through to sockopt.dialerProxy.
    if (o.contains("proxySettings") && !textOf(o["proxySettings"], "tag").empty())
        return textOf(o["proxySettings"], "tag");
    if (o.contains("streamSettings") && o["streamSettings"].is_object())
        return textOf(o["streamSettings"].value("sockopt", Json::object()), "dialerProxy");
    return {};
}

bool names(const Json &inboundTag, const std::string &tag)
{
    if (inboundTag.is_string())
        return inboundTag.get<std::string>() == tag;
    if (inboundTag.is_array())
        for (const auto &t : inboundTag)
            if (t.is_string() && t.get<std::string>() == tag)
                return true;
    return false;
}

// Returns a reference into object, creating the list when it is absent. A value of another type
// under key is replaced by an empty list.
Json &listAt(Json &object, const char *key)
{
    Json &v = object[key];
    if (!v.is_array())
        v = Json::array();
    return v;
}

} // namespace

std::string realiseDnsOutbounds(Json &config, std::vector<DnsOutboundPlan> &out)
{
    out.clear();
    if (!config.contains("outbounds") || !config["outbounds"].is_array())
        return {};
    Json &outbounds = config["outbounds"];
    // These indexes stay valid through the main loop, since it replaces outbounds in place and
    // neither adds nor removes any.
    std::vector<size_t> dnsAt;
    for (size_t i = 0; i < outbounds.size(); ++i)
        if (outbounds[i].is_object() && textOf(outbounds[i], "protocol") == "dns")
            dnsAt.push_back(i);
    if (dnsAt.empty())
        return {};

    std::set<std::string> tags = inboundAndOutboundTags(config);
    if (config.contains("dns") && !textOf(config["dns"], "tag").empty())
        tags.insert(textOf(config["dns"], "tag"));

    // Additions are gathered apart: growing outbounds inside the loop could move its elements and
    // leave o and viaOutbound dangling.
    Json newInbounds = Json::array();
    Json newOutbounds = Json::array();
    Json newRules = Json::array();
    std::set<std::string> usedLoopbacks;
    std::string directTag;
    if (!config.contains("routing") || !config["routing"].is_object())
        config["routing"] = Json::object();
    Json &rules = listAt(config["routing"], "rules");

    // An error can return after earlier outbounds were already replaced, so after one the
    // configuration is no longer what the caller passed in.
    for (size_t n = 0; n < dnsAt.size(); ++n) {
        Json &o = outbounds[dnsAt[n]];
        DnsOutboundPlan plan;
        plan.tag = textOf(o, "tag");
        const Json settings = o.contains("settings") ? o["settings"] : Json::object();
        if (auto e = dns::parseRules(settings, plan.setup.rules); !e.empty())
            return "engine: " + e;
        std::string address = textOf(settings, "address");
        if (address.empty())
            address = kPrimaryResolver;
        // A missing or non-integer port counts as 53; an integer outside 1 to 65535, such as
        // 70000, is refused below.
        int port = 53;
        if (settings.is_object() && settings.contains("port") && settings["port"].is_number_integer())
            port = settings["port"].get<int>();
        if (port <= 0 || port > 65535)
            return "engine: bad DNS outbound port " + std::to_string(port);
        // Only the upstream way follows this setting; the lookup way is UDP in either case.
        plan.setup.upstreamTcp = textOf(settings, "network") == "tcp";

        // The engine's own DNS answers the responder's A/AAAA lookups.
        const std::string lookupIn = uniqueTag("tavrine-dns-lookup", tags);
        plan.lookupInbound = lookupIn;
        // This added outbound also has protocol dns, but it isn't in dnsAt and so isn't turned
        // into a redirect itself.
        const std::string lookupOut = uniqueTag("tavrine-dns-engine", tags);
        newInbounds.push_back({{"tag", lookupIn},
                               {"protocol", "dokodemo-door"},
                               {"listen", "127.0.0.1"},
                               {"port", plan.setup.lookupPort},
                               {"settings", {{"address", address}, {"port", port}, {"network", "udp"}}}});
        newOutbounds.push_back({{"tag", lookupOut},
                                {"protocol", "dns"},
                                {"settings", {{"address", address}, {"port", port}, {"network", "udp"}}}});
        newRules.push_back({{"type", "field"}, {"inboundTag", Json::array({lookupIn})}, {"outboundTag", lookupOut}});

        // The way to the upstream server for relayed queries.
        const std::string upstreamIn = uniqueTag("tavrine-dns-upstream", tags);
        plan.upstreamInbound = upstreamIn;
        newInbounds.push_back(
            {{"tag", upstreamIn},
             {"protocol", "dokodemo-door"},
             {"listen", "127.0.0.1"},
             {"port", plan.setup.upstreamPort},
             {"settings",
              {{"address", address}, {"port", port}, {"network", plan.setup.upstreamTcp ? "tcp" : "udp"}}}});
        // Read before o is overwritten at the end of this pass, which drops its dialer settings.
        const std::string via = dialerOf(o);
        const Json *viaOutbound = nullptr;
        for (const auto &other : outbounds)
            if (!via.empty() && textOf(other, "tag") == via)
                viaOutbound = &other;
        if (!via.empty() && !viaOutbound)
            return "engine: the DNS outbound's dialer proxy " + quote(via) + " is no outbound";
        // A loopback outbound feeds traffic back into routing under its inboundTag. The upstream
        // inbound gets the same treatment by joining the rules that name that tag: with inboundTag
        // "up", a rule for "up" becomes one for "up" and upstreamIn.
        if (viaOutbound && textOf(*viaOutbound, "protocol") == "loopback") {
            // Back into routing as the loopback outbound's inbound tag.
            const std::string as = textOf(viaOutbound->value("settings", Json::object()), "inboundTag");
            if (as.empty())
                return "engine: the loopback outbound " + quote(via) + " has no inboundTag";
            for (auto &rule : rules) {
                if (!rule.is_object() || !rule.contains("inboundTag") || !names(rule["inboundTag"], as))
                    continue;
                Json &t = rule["inboundTag"];
                // A single string has to become a list first, because push_back on a JSON string
                // throws.
                if (t.is_string())
                    t = Json::array({t});
                t.push_back(upstreamIn);
            }
            usedLoopbacks.insert(via);
        } else if (viaOutbound) {
            newRules.push_back({{"type", "field"}, {"inboundTag", Json::array({upstreamIn})}, {"outboundTag", via}});
        } else {
            // One freedom outbound is made on first need and shared by the DNS outbounds without a
            // dialer.
            if (directTag.empty()) {
                directTag = uniqueTag("tavrine-dns-direct", tags);
                newOutbounds.push_back({{"tag", directTag}, {"protocol", "freedom"}});
            }
            newRules.push_back(
                {{"type", "field"}, {"inboundTag", Json::array({upstreamIn})}, {"outboundTag", directTag}});
        }

        // Routing's DNS traffic goes to the responder.
        o = {{"tag", plan.tag},
             {"protocol", "freedom"},
             {"settings", {{"redirect", "127.0.0.1:0"}}}};
        out.push_back(std::move(plan));
    }

    // Loopback outbounds that served only as dialer proxies of DNS outbounds;
    // the plans' outbounds move up past those that go.
    std::vector<size_t> gone;
    // Counts positions in the list as it was before any erase, while the iterator walks the
    // shrinking one; gone therefore holds the same kind of index as dnsAt.
    size_t at = 0;
    for (auto it = outbounds.begin(); it != outbounds.end(); ++at) {
        const std::string tag = textOf(*it, "tag");
        // The rewritten DNS outbounds no longer name a dialer, so a match here means that some
        // other outbound still dials through this one.
        bool otherUser = false;
        for (const auto &o : outbounds)
            if (dialerOf(o) == tag)
                otherUser = true;
        if (usedLoopbacks.count(tag) && !otherUser) {
            it = outbounds.erase(it);
            gone.push_back(at);
        } else {
            ++it;
        }
    }
    // Each index drops by the number of removed outbounds that stood before it: with dnsAt 4 and
    // gone holding 1 and 6, outboundAt is 3.
    for (size_t n = 0; n < out.size(); ++n)
        out[n].outboundAt = dnsAt[n]
            - size_t(std::count_if(gone.begin(), gone.end(), [&](size_t g) { return g < dnsAt[n]; }));
    // Appending at the end keeps the indexes just computed right.
    for (auto &o : newOutbounds)
        outbounds.push_back(std::move(o));
    Json &inbounds = listAt(config, "inbounds");
    for (auto &i : newInbounds)
        inbounds.push_back(std::move(i));
    // The engine takes the first rule that matches, so the generated rules go ahead of the
    // existing ones; a broad rule there would otherwise catch the responder's traffic.
    for (auto &r : rules)
        newRules.push_back(std::move(r));
    rules = std::move(newRules);
    return {};
}

// ports needs at least three entries per plan, in the order responder, lookup, upstream; the
// indexes aren't checked. The second plan, for instance, reads entries 3, 4 and 5.
void placeDnsPorts(Json &config, std::vector<DnsOutboundPlan> &plans, const std::vector<int> &ports)
{
    // Lets the loops below run over nothing when a section is absent, without adding that section
    // to the configuration.
    Json none = Json::array();
    Json &inbounds = config.contains("inbounds") && config["inbounds"].is_array() ? config["inbounds"] : none;
    Json &outbounds = config.contains("outbounds") && config["outbounds"].is_array() ? config["outbounds"] : none;
    for (size_t n = 0; n < plans.size(); ++n) {
        dns::ResponderSetup &setup = plans[n].setup;
        setup.port = ports[3 * n];
        if (plans[n].outboundAt < outbounds.size()) {
            Json &o = outbounds[plans[n].outboundAt];
            // The index alone doesn't decide: the redirect is written only where the outbound
            // still has the plan's tag and the freedom protocol.
            if (textOf(o, "tag") == plans[n].tag && textOf(o, "protocol") == "freedom")
                objectAt(o, "settings")["redirect"] = "127.0.0.1:" + std::to_string(setup.port);
        }
        setup.lookupPort = ports[3 * n + 1];
        setup.upstreamPort = ports[3 * n + 2];
        for (auto &in : inbounds) {
            if (!in.is_object())
                continue;
            if (textOf(in, "tag") == plans[n].lookupInbound)
                in["port"] = setup.lookupPort;
            else if (textOf(in, "tag") == plans[n].upstreamInbound)
                in["port"] = setup.upstreamPort;
        }
    }
}

// Gives two ports per plan, lookup then upstream. The responder's own port is left out because the
// engine only connects to it.
std::vector<int> dnsInboundPorts(const std::vector<DnsOutboundPlan> &plans)
{
    std::vector<int> out;
    for (const auto &p : plans) {
        out.push_back(p.setup.lookupPort);
        out.push_back(p.setup.upstreamPort);
    }
    return out;
}

} // namespace tavrine::engine
