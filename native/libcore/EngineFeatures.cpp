/*
 * Finds out whether a configuration asks for something this engine can't do, and names it in an
 * error. A table pairs each feature's name with a test on the JSON, and refuseMissingFeatures()
 * reports the first test that matches, so the table's order decides which name is shown. The tests
 * rest on small helpers that walk the inbounds and outbounds and treat a missing or mistyped
 * member as absent. Nothing here changes the configuration.
 */
#include "EngineFeatures.h"

#include "Json.h"

#include <algorithm>
#include <cctype>

namespace tavrine::engine {

namespace {

std::string lower(std::string s)
{
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A list that is missing or no array counts as no match, and elements that aren't objects are
// skipped, so f can look up keys at once.
template <typename F> bool anyOf(const Json &config, const char *list, F &&f)
{
    const auto it = config.find(list);
    if (it == config.end() || !it->is_array())
        return false;
    return std::any_of(it->begin(), it->end(), [&](const Json &e) { return e.is_object() && f(e); });
}

template <typename F> bool anyProxy(const Json &config, F &&f)
{
    return anyOf(config, "inbounds", f) || anyOf(config, "outbounds", f);
}

// Gives a shared null instead of failing, so lookups can be nested through levels that may not
// exist. The result refers into object, which must outlive it.
const Json &member(const Json &object, const char *key)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Compares whole names in lower case, so "GRPC" in the configuration matches, but the names passed
// in must be lower case themselves.
bool streamNetworkIs(const Json &config, std::initializer_list<const char *> names)
{
    return anyProxy(config, [&](const Json &p) {
        const std::string net = lower(textOf(member(p, "streamSettings"), "network"));
        return std::any_of(names.begin(), names.end(), [&](const char *n) { return net == n; });
    });
}

bool protocolIs(const Json &config, const char *list, std::initializer_list<const char *> names)
{
    return anyOf(config, list, [&](const Json &p) {
        const std::string proto = lower(textOf(p, "protocol"));
        return std::any_of(names.begin(), names.end(), [&](const char *n) { return proto == n; });
    });
}

// A key anywhere below value whose value is a non-empty text (or, with
// anyValue, present at all).
bool hasKeyBelow(const Json &value, const char *key, bool anyValue)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A key with an empty text doesn't end the search: it goes on below and beside it, so
            // one user with a flow is found after another with "flow": "".
            if (it.key() == key && (anyValue || (it->is_string() && !it->get<std::string>().empty())))
                return true;
            if (hasKeyBelow(*it, key, anyValue))
                return true;
        }
    } else if (value.is_array()) {
        for (const auto &e : value)
            if (hasKeyBelow(e, key, anyValue))
                return true;
    }
    return false;
}

// Null and an empty text count as unset, while false or 0 counts as set. For dialerProxy this sees
// what toEngineDialect() left in place, for example where the outbound already had proxySettings.
bool sockoptHas(const Json &config, const char *key)
{
    return anyProxy(config, [&](const Json &p) {
        const Json &sockopt = member(member(p, "streamSettings"), "sockopt");
        return sockopt.is_object() && sockopt.contains(key) && !sockopt[key].is_null()
            && !(sockopt[key].is_string() && sockopt[key].get<std::string>().empty());
    });
}

// A tlsSettings member that is set (not null, not an empty text or list).
bool tlsSettingHas(const Json &config, const char *key)
{
    return anyProxy(config, [&](const Json &p) {
        const Json &v = member(member(member(p, "streamSettings"), "tlsSettings"), key);
        // An absent member arrives as null too. A false or a number counts as set, so it leads to
        // a refusal.
        return !v.is_null() && !(v.is_string() && v.get<std::string>().empty()) && !(v.is_array() && v.empty());
    });
}

// Any targetStrategy but "AsIs" (which asks for nothing) in an outbound.
bool asksTargetStrategy(const Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The comparison is exact, so "asis" counts as a strategy, and so does a value that is
            // neither null nor text.
            if (it.key() == "targetStrategy" && !it->is_null()
                && !(it->is_string() && (it->get<std::string>().empty() || it->get<std::string>() == "AsIs")))
                return true;
            if (asksTargetStrategy(*it))
                return true;
        }
    } else if (value.is_array()) {
        for (const auto &e : value)
            if (asksTargetStrategy(e))
                return true;
    }
    return false;
}

// Looks at any depth, since the key may sit in settings or in sockopt. The rfind at position 0
// tests for a prefix: "ForceIPv4" matches, "UseIP" doesn't.
bool forceDomainStrategy(const Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "domainStrategy" && it->is_string() && lower(it->get<std::string>()).rfind("force", 0) == 0)
                return true;
            if (forceDomainStrategy(*it))
                return true;
        }
    } else if (value.is_array()) {
        for (const auto &e : value)
            if (forceDomainStrategy(e))
                return true;
    }
    return false;
}

// A member of a freedom outbound's settings that is set (not null, false or empty).
bool freedomSettingHas(const Json &config, const char *key)
{
    return anyOf(config, "outbounds", [&](const Json &p) {
        if (lower(textOf(p, "protocol")) != "freedom")
            return false;
        const Json &v = member(member(p, "settings"), key);
        // A number counts as set even when it is 0.
        return !v.is_null() && !(v.is_boolean() && !v.get<bool>()) && !(v.is_string() && v.get<std::string>().empty())
            && !((v.is_array() || v.is_object()) && v.empty());
    });
}

// A routing rule that names programs: this engine would drop the condition
// and apply the rule to every program.
bool processRules(const Json &config)
{
    // The key's presence is enough, even with an empty list. Rules that send programs to a freedom
    // outbound are taken out by toEngineDialect(), so those meant here are the ones it keeps.
    return anyOf(member(config, "routing"), "rules", [](const Json &rule) { return rule.contains("process"); });
}

// Fake DNS can be asked for in three places: a top-level "fakedns" member of whatever value, a DNS
// server, or an inbound's sniffing list.
bool fakeDns(const Json &config)
{
    if (config.is_object() && config.contains("fakedns"))
        return true;
    // A server may be written as plain text or as an object with an address; both forms are
    // recognised in any letter case.
    const auto isFake = [](const Json &v) {
        return (v.is_string() && lower(v.get<std::string>()) == "fakedns")
            || (v.is_object() && lower(textOf(v, "address")) == "fakedns");
    };
    const Json &servers = member(member(config, "dns"), "servers");
    if (servers.is_array() && std::any_of(servers.begin(), servers.end(), isFake))
        return true;
    return anyOf(config, "inbounds", [&](const Json &in) {
        const Json &dest = member(member(in, "sniffing"), "destOverride");
        return dest.is_array() && std::any_of(dest.begin(), dest.end(), isFake);
    });
}

} // namespace

// Built on the first call and kept for the life of the process, so the reference stays valid.
// Special cases must stand before general ones, as the first match is the one reported.
const std::vector<MissingFeature> &missingFeatures()
{
    static const std::vector<MissingFeature> table =
        {
            {"REALITY",
             [](const Json &c) {
        return anyProxy(c, [](const Json &p) {
            const Json &s = member(p, "streamSettings");
            // Either sign is enough: a realitySettings object is refused even when security names
            // something else.
            return lower(textOf(s, "security")) == "reality" || member(s, "realitySettings").is_object();
        });
             }},
            // Any other security value runs the connection in the clear.
            {"XTLS",
             [](const Json &c) {
        return anyProxy(c,
                        [](const Json &p) { return lower(textOf(member(p, "streamSettings"), "security")) == "xtls"; });
             }},
                                             {"a security other than TLS",
                                              [](const Json &c) {
        return anyProxy(c, [](const Json &p) {
            const Json &security = member(member(p, "streamSettings"), "security");
            if (security.is_null())
                return false;
            // A value that isn't text becomes "?", which matches none of the accepted names and is
            // refused. "reality" and "xtls" would match here as well, but their own entries come
            // first and give the clearer name.
            const std::string s = security.is_string() ? lower(security.get<std::string>()) : "?";
            return s != "" && s != "none" && s != "tls";
        });
                                              }},
        // Certificate checks the engine would skip, leaving only the
        // ordinary chain check.
        {"the pinned peer certificate (pinnedPeerCertSha256)",
         [](const Json &c) { return tlsSettingHas(c, "pinnedPeerCertSha256"); }},
        {"verifyPeerCertByName", [](const Json &c) { return tlsSettingHas(c, "verifyPeerCertByName"); }},
        {"the TLS fingerprint", [](const Json &c) { return tlsSettingHas(c, "fingerprint"); }},
        {"VLESS flow",
         [](const Json &c) {
        // Searches the whole settings tree, because the flow sits with each user, several levels
        // down.
        return anyProxy(c, [](const Json &p) { return hasKeyBelow(member(p, "settings"), "flow", false); });
         }},
        {"the gRPC transport",
         [](const Json &c) {
        // "gun" is another name for the same transport.
        return streamNetworkIs(c, {"grpc", "gun"});
         }},
        {"the XHTTP transport",
         [](const Json &c) {
        // "splithttp" is the earlier name of XHTTP.
        return streamNetworkIs(c, {"xhttp", "splithttp"});
         }},
        {"the HTTPUpgrade transport", [](const Json &c) { return streamNetworkIs(c, {"httpupgrade"}); }},
        {"sockopt.dialerProxy", [](const Json &c) { return sockoptHas(c, "dialerProxy"); }},
        {"sockopt.interface", [](const Json &c) { return sockoptHas(c, "interface"); }},
        {"targetStrategy",
         [](const Json &c) { return anyOf(c, "outbounds", [](const Json &p) { return asksTargetStrategy(p); }); }},
        {"a Force domain strategy",
         [](const Json &c) { return anyOf(c, "outbounds", [](const Json &p) { return forceDomainStrategy(p); }); }},
        {"the loopback outbound", [](const Json &c) { return protocolIs(c, "outbounds", {"loopback"}); }},
        {"Hysteria2",
         [](const Json &c) {
        return protocolIs(c, "outbounds", {"hysteria", "hysteria2"})
            || protocolIs(c, "inbounds", {"hysteria", "hysteria2"});
         }},
        {"WireGuard",
         [](const Json &c) {
        return protocolIs(c, "outbounds", {"wireguard"}) || protocolIs(c, "inbounds", {"wireguard"});
         }},
        {"fragmentation", [](const Json &c) { return freedomSettingHas(c, "fragment"); }},
        {"noises", [](const Json &c) { return freedomSettingHas(c, "noises"); }},
        {"per-program routing rules", processRules}, {"fake DNS", fakeDns},
        };
    return table;
}

// Returns an empty text when nothing is missing. Only one feature is named at a time: a
// configuration with both REALITY and gRPC is refused for REALITY, and for gRPC once that is gone.
std::string refuseMissingFeatures(const Json &config)
{
    for (const auto &f : missingFeatures())
        if (f.usedBy(config))
            return "engine: " + f.name + " is not supported by this engine";
    return {};
}

} // namespace tavrine::engine
