/*
 * Moves program matching for TUN traffic out of the engine's rules and into SOCKS inbounds, one
 * for each rule taken over. A first pass copies the rules into a new list, splitting such a rule
 * between its new inbound and any others it covers. A second pass widens the remaining TUN rules
 * to the new inbounds. The configuration is written last, once no port can be lacking.
 */
#include "engine/ProgramInbounds.h"

#include "base/Net.h"
#include "base/Text.h"

#include <algorithm>

namespace tavrine::engine {

namespace {

// The engine reads a list of texts, or one text, in these members.
std::vector<std::string> texts(const Json &value)
{
    // A value that is neither, null included, gives an empty list; elements that are not texts are
    // dropped.
    std::vector<std::string> out;
    if (value.is_string())
        out.push_back(value.get<std::string>());
    else if (value.is_array())
        for (const auto &e : value)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    return out;
}

bool holds(const std::vector<std::string> &list, const std::string &text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

std::string takeProgramRules(Json &config, const Json &tunInbound, std::vector<tun::ProgramRoute> &routes)
{
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object() || !routing->contains("rules")
        || !(*routing)["rules"].is_array())
        return {};
    const std::string tunTag = textOf(tunInbound, "tag");
    // The configuration's other inbounds, which a rule without inbounds of
    // its own also covers.
    std::vector<std::string> others;
    if (config.contains("inbounds") && config["inbounds"].is_array())
        for (const auto &in : config["inbounds"])
            if (in.is_object() && !textOf(in, "tag").empty() && textOf(in, "tag") != tunTag)
                others.push_back(textOf(in, "tag"));

    Json rules = Json::array();
    // Grows with every push to rules, so that ours[i] speaks of rules[i]; a push to one alone
    // would shift the marks.
    std::vector<bool> ours; // beside rules: written here, not the user's
    std::vector<std::string> added;
    Json inbounds = Json::array();
    for (const auto &rule : (*routing)["rules"]) {
        if (!rule.is_object() || !rule.contains("process")) {
            rules.push_back(rule);
            ours.push_back(false);
            continue;
        }
        const bool hasInbounds = rule.contains("inboundTag");
        const std::vector<std::string> named = texts(hasInbounds ? rule["inboundTag"] : Json());
        // A rule without inboundTag covers the TUN and goes on; one that names inbounds but not
        // the TUN stays for the engine.
        if (hasInbounds && (tunTag.empty() || !holds(named, tunTag))) {
            rules.push_back(rule);
            ours.push_back(false);
            continue;
        }
        const int port = freeLoopbackPort();
        // config is still untouched here, but routes may already hold entries for earlier rules.
        if (port <= 0)
            return "engine: no free loopback port for the TUN";
        // routes grows with each rule taken, so the tags differ: with two routes present, the next
        // is tavrine-program-2.
        const std::string tag = "tavrine-program-" + std::to_string(routes.size());
        tun::ProgramRoute route {texts(rule["process"]), {port, randomHex(12), randomHex(12)}};
        Json socks = {{"tag", tag},
                      {"protocol", "socks"},
                      {"listen", "127.0.0.1"},
                      {"port", port},
                      {"settings",
                       {{"auth", "password"},
                        {"accounts", Json::array({{{"user", route.socks.user}, {"pass", route.socks.password}}})},
                        {"udp", true},
                        {"ip", "127.0.0.1"}}}};
        if (tunInbound.contains("sniffing"))
            socks["sniffing"] = tunInbound["sniffing"];
        inbounds.push_back(std::move(socks));
        routes.push_back(std::move(route));
        added.push_back(tag);

        // Both copies take the rule's place, so its rank among the rules holds. With the TUN
        // tagged tun, process a with inboundTag [tun, lan] becomes [tavrine-program-0] without
        // process, then process a with [lan].
        Json byInbound = rule;
        byInbound.erase("process");
        byInbound["inboundTag"] = Json::array({tag});
        rules.push_back(std::move(byInbound));
        ours.push_back(true);
        // The engine still matches the program for the other inbounds the
        // rule covers.
        std::vector<std::string> rest;
        for (const std::string &t : hasInbounds ? named : others)
            if (t != tunTag)
                rest.push_back(t);
        if (!rest.empty()) {
            // Inbounds are named even where the rule had none, or this copy would match the TUN's
            // connections by program as well.
            Json kept = rule;
            kept["inboundTag"] = rest;
            rules.push_back(std::move(kept));
            ours.push_back(true);
        }
    }
    if (added.empty())
        return {};
    // The programs' inbounds are the TUN's too: a rule for the TUN's
    // traffic (its DNS, its catch-all) covers them as well.
    for (size_t i = 0; i < rules.size(); ++i) {
        if (ours[i] || !rules[i].contains("inboundTag"))
            continue;
        std::vector<std::string> named = texts(rules[i]["inboundTag"]);
        if (!holds(named, tunTag))
            continue;
        // Waits for the end of the first pass, when added is complete, because a TUN rule may
        // stand before the program rules and must still win over them: [tun] becomes [tun,
        // tavrine-program-0].
        named.insert(named.end(), added.begin(), added.end());
        rules[i]["inboundTag"] = named;
    }
    (*routing)["rules"] = std::move(rules);
    for (auto &in : inbounds)
        config["inbounds"].push_back(std::move(in));
    return {};
}

} // namespace tavrine::engine
