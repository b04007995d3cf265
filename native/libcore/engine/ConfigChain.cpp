/*
 * Rewrites a configuration tree in place, then hands it to the engine's loading. Text enters
 * through loadEngineConfig, which parses it once for loadEngineTree; there allowInsecure goes
 * first, then come the DNS policy, the IP policy and the load. The policies have to run before the
 * load, because it erases the top-level keys beginning with "tavrine" that they read. Whether IPv6
 * names are to be restored is no part of the JSON, so it travels beside the tree as a flag. The
 * forms that return text serialise the tree only when something in it changed.
 */
#include "engine/ConfigChain.h"

#include "base/Json.h"

namespace tavrine::engine {

namespace {

// Walks objects and arrays depth first. Only a boolean true is removed: false, or a string "true",
// stays as written. The erase is on the inner object, so the outer iterator stays valid and the
// walk can go on into the same tlsSettings.
bool dropInTree(Json &value)
{
    bool removed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "tlsSettings" && it->is_object()) {
                auto ai = it->find("allowInsecure");
                if (ai != it->end() && ai->is_boolean() && ai->get<bool>()) {
                    it->erase(ai);
                    removed = true;
                }
            }
            // The call stands left of the ||: the other way round, the first removal would end the
            // search and leave later ones in place.
            removed = dropInTree(*it) || removed;
        }
    } else if (value.is_array()) {
        for (auto &e : value)
            removed = dropInTree(e) || removed;
    }
    return removed;
}

} // namespace

bool dropAllowInsecure(Json &config)
{
    return dropInTree(config);
}

std::string dropAllowInsecure(const std::string &text, std::string &out)
{
    // This spares the parse, so a text without the word is not checked for syntax here either.
    if (text.find("allowInsecure") == std::string::npos) {
        out = text;
        return {};
    }
    Json tree;
    std::string error;
    if (!parseJson(text, tree, error))
        return error;
    out = dropAllowInsecure(tree) ? compact(tree) : text;
    return {};
}

// Needs an object. When neither policy applies, ipv6Names is false and the tree is unchanged,
// which the text form relies on to return its input as it came.
void prepareIPPolicy(Json &config, bool &ipv6Names)
{
    ipv6Names = false;
    const auto isTrue = [&](const char *key) {
        const auto it = config.find(key);
        return it != config.end() && it->is_boolean() && it->get<bool>();
    };
    // A blackhole outbound with this tag asks for IPv4 only as well, without the key. The members
    // are compared as JSON, so one of another type is merely unequal and doesn't throw.
    bool block6 = false;
    if (const auto obs = config.find("outbounds"); obs != config.end() && obs->is_array())
        for (const auto &o : *obs)
            if (o.is_object() && o.value("tag", Json()) == "tavrine-block6"
                && o.value("protocol", Json()) == "blackhole")
                block6 = true;
    const bool ipv4Only = isTrue("tavrineIPv4Only") || block6;
    if (!ipv4Only && !isTrue("tavrineRestoreIPv6Names"))
        return;
    config.erase("tavrineIPv4Only");
    config.erase("tavrineRestoreIPv6Names");
    // Under either key a public IPv6 destination sniffed for routing only
    // goes to its name, which the outbounds below resolve to IPv4 alone.
    ipv6Names = true;
    if (ipv4Only) {
        Json tags = Json::array();
        if (const auto ins = config.find("inbounds"); ins != config.end() && ins->is_array())
            for (const auto &in : *ins)
                if (in.is_object() && in.contains("tag") && in["tag"].is_string()
                    && !in["tag"].get<std::string>().empty())
                    tags.push_back(in["tag"]);
        // The rule names its inbounds by tag. With no tagged inbound there is nothing to name, and
        // neither the rule nor its blackhole is added.
        if (!tags.empty()) {
            if (!config.contains("outbounds") || !config["outbounds"].is_array())
                config["outbounds"] = Json::array();
            if (!config.contains("routing") || !config["routing"].is_object())
                config["routing"] = Json::object();
            Json &routing = config["routing"];
            // Routing takes the first rule that matches, so the IPv6 block has to stand before the
            // user's rules, which follow in their old order.
            Json rules = Json::array();
            rules.push_back(
                {{"inboundTag", tags}, {"ip", Json::array({"::/0"})}, {"outboundTag", "tavrine-ipv4-block"}});
            if (routing.contains("rules") && routing["rules"].is_array())
                for (auto &r : routing["rules"])
                    rules.push_back(std::move(r));
            routing["rules"] = std::move(rules);
            // Added at the end, so that an existing first outbound stays the default for traffic
            // no rule matches.
            config["outbounds"].push_back({{"tag", "tavrine-ipv4-block"}, {"protocol", "blackhole"}});
        }
        if (!config.contains("dns") || !config["dns"].is_object())
            config["dns"] = Json::object();
        Json &dns = config["dns"];
        dns["queryStrategy"] = "UseIPv4";
        // A server object can carry a strategy of its own, so it is set there too; servers written
        // as plain strings are left alone.
        if (dns.contains("servers") && dns["servers"].is_array())
            for (auto &server : dns["servers"])
                if (server.is_object())
                    server["queryStrategy"] = "UseIPv4";
        // Stands in when there is no outbounds array, so both branches below give a reference and
        // the loop edits the tree itself, not a copy.
        Json none = Json::array();
        const auto obs = config.find("outbounds");
        for (auto &o : obs != config.end() && obs->is_array() ? *obs : none) {
            if (!o.is_object())
                continue;
            const std::string protocol =
                o.contains("protocol") && o["protocol"].is_string() ? o["protocol"].get<std::string>() : "";
            // These keep their settings; the blackhole added above passes through here too.
            if (protocol == "blackhole" || protocol == "dns" || protocol == "loopback")
                continue;
            if (protocol != "freedom") {
                // A proxy that resolves its targets itself resolves them to
                // IPv4. One that leaves them to the server keeps doing so:
                // resolving them here would ask the local resolver for every
                // name visited, outside the tunnel, and lose the names only
                // the server can resolve. Its own server is dialled on IPv4.
                const auto target = o.find("targetStrategy");
                // For example "UseIPv6" becomes "ForceIPv4", while "AsIs" or an absent member
                // stays.
                if (target != o.end() && !(target->is_string() && target->get<std::string>() == "AsIs"))
                    *target = "ForceIPv4";
                if (!o.contains("streamSettings") || !o["streamSettings"].is_object())
                    o["streamSettings"] = Json::object();
                Json &proxyStream = o["streamSettings"];
                if (!proxyStream.contains("sockopt") || !proxyStream["sockopt"].is_object())
                    proxyStream["sockopt"] = Json::object();
                proxyStream["sockopt"]["domainStrategy"] = "ForceIPv4";
                continue;
            }
            // A direct connection resolves its name when it dials, to IPv4.
            if (o.contains("settings") && o["settings"].is_object()) {
                // The strategy goes from the settings under both names, and from the outbound
                // itself, so the one in sockopt below is what decides.
                o["settings"].erase("domainStrategy");
                o["settings"].erase("targetStrategy");
            }
            o.erase("targetStrategy");
            if (!o.contains("streamSettings") || !o["streamSettings"].is_object())
                o["streamSettings"] = Json::object();
            Json &stream = o["streamSettings"];
            if (!stream.contains("sockopt") || !stream["sockopt"].is_object())
                stream["sockopt"] = Json::object();
            stream["sockopt"]["domainStrategy"] = "ForceIPv4";
        }
    }
}

// On a parse error out is not touched and ipv6Names is false.
std::string prepareIPPolicy(const std::string &text, std::string &out, bool &ipv6Names)
{
    ipv6Names = false;
    Json config;
    std::string error;
    if (!parseObject(text, config, error))
        return error;
    prepareIPPolicy(config, ipv6Names);
    // Nothing to do leaves the text as it came.
    out = ipv6Names ? compact(config) : text;
    return {};
}

// Takes the tree by value, so a caller that still needs its own can pass a copy. The first step
// that fails ends the chain with its error.
std::string loadEngineTree(Json config, engine::Config &out)
{
    dropAllowInsecure(config);
    if (auto e = prepareDNSPolicy(config); !e.empty())
        return e;
    bool ipv6Names = false;
    prepareIPPolicy(config, ipv6Names);
    if (auto e = engine::load(std::move(config), out); !e.empty())
        return e;
    // Set after the load, which fills the other fields of out but not this one.
    out.ipv6Names = ipv6Names;
    return {};
}

std::string loadEngineConfig(const std::string &text, engine::Config &out)
{
    Json config;
    std::string error;
    if (!parseObject(text, config, error))
        return error;
    return loadEngineTree(std::move(config), out);
}

} // namespace tavrine::engine
