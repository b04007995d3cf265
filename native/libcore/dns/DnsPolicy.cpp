/*
 * Rewrites an engine configuration marked for DNS through the VPN so that its lookups travel
 * through a proxy outbound. The text entry point parses, hands the object to the in-place one and
 * serialises the result. That one picks unused tags, chooses a proxy or a balancer as target, then
 * adds outbounds, routing rules and a new DNS section tied together by those tags. The order
 * matters: balancer selectors are expanded before the new outbounds exist, and the new rules go
 * ahead of the configuration's own. A configuration without the mark is left as it is.
 */
#include "dns/DnsPolicy.h"

#include "base/Json.h"
#include "base/PublicEndpoints.h"
#include "base/Text.h"
#include "base/Tags.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <set>

namespace tavrine::dns {

namespace {

const char *const kNoProxy =
    "DNS through VPN: no supported proxy outbound; disable DNS through VPN to use the configuration's DNS";

bool isIpLiteral(const std::string &s)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes here.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// The tag set's uniqueness rule: taken when present, or when a non-empty
// outbound tag is a prefix of the candidate.
std::string chooseTag(std::string candidate, std::set<std::string> &tags, const Json &outbounds)
{
    const auto taken = [&](const std::string &c) {
        if (tags.count(c))
            return true;
        // Selectors match by prefix and are later rewritten as full outbound tags. An outbound
        // tagged "tavrine" would therefore make its balancer pick up "tavrine-vpn-dns-out" as
        // well; the candidate becomes "_tavrine-vpn-dns-out", which that selector no longer
        // matches.
        for (const auto &o : outbounds) {
            const std::string t = textOf(o, "tag");
            if (!t.empty() && startsWith(c, t))
                return true;
        }
        return false;
    };
    while (taken(candidate))
        candidate = "_" + candidate;
    // Recording the choice keeps later calls from handing out the same tag, even before the
    // outbound or balancer that bears it is added.
    tags.insert(candidate);
    return candidate;
}

// Decides whether a rule is broad enough to show where general traffic goes. One key outside the
// list, such as "domain" or "port", rules it out, since it then covers only part of the traffic.
// The values of "type" and "network" aren't looked at.
bool qualifies(const Json &rule)
{
    static const std::set<std::string> allowed = {"type",       "network",     "ruleTag",
                                                  "inboundTag", "balancerTag", "outboundTag"};
    if (!rule.is_object() || rule.empty())
        return false;
    for (auto it = rule.begin(); it != rule.end(); ++it)
        if (!allowed.count(it.key()))
            return false;
    const auto in = rule.find("inboundTag");
    if (in == rule.end() || !in->is_array())
        return true;
    // A rule limited to listed inbounds counts only if "tun-in" is among them; an empty list
    // doesn't qualify.
    return std::any_of(in->begin(), in->end(), [](const Json &t) { return t.is_string() && t == "tun-in"; });
}

// The outbounds a balancer's selector picks, in outbound order, each once.
std::vector<std::string> selected(const Json &balancer, const Json &outbounds)
{
    std::vector<std::string> prefixes;
    if (balancer.contains("selector") && balancer["selector"].is_array())
        for (const auto &s : balancer["selector"])
            if (s.is_string())
                prefixes.push_back(s.get<std::string>());
    std::vector<std::string> out;
    for (const auto &o : outbounds) {
        const std::string tag = textOf(o, "tag");
        if (tag.empty())
            continue;
        // An outbound is added once however many prefixes it matches, and one without a tag can't
        // be picked.
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string &p) { return startsWith(tag, p); }))
            out.push_back(tag);
    }
    return out;
}

std::string hostOf(const Json &candidate)
{
    if (!candidate.is_string())
        return {};
    std::string text = candidate.get<std::string>();
    // "host:port" or "[v6]:port" keeps the host.
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        std::string host = text.substr(0, colon);
        const bool numeric = !port.empty() && std::all_of(port.begin(), port.end(), ::isdigit);
        // The last colon may belong to a bare IPv6 address: "2001:db8::1" splits into "2001:db8:"
        // and "1", but the colon left in the host keeps the text whole. "[2001:db8::1]:443" gives
        // "2001:db8::1".
        if (numeric && host.size() >= 2 && host.front() == '[' && host.back() == ']')
            text = host.substr(1, host.size() - 2);
        else if (numeric && host.find(':') == std::string::npos)
            text = host;
    }
    std::string t = lower(trim(text));
    // "Example.com." and "example.com" come out the same, so they make one entry in the domain
    // list.
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

// Only a boolean true turns the rewrite on; a missing mark, a number or the string "true" leaves
// it off.
bool asksDnsThroughVpn(const Json &config)
{
    const auto mark = config.find("tavrineDnsThroughVpn");
    return mark != config.end() && mark->is_boolean() && mark->get<bool>();
}

} // namespace

// This list settles which outbounds may carry the DNS traffic and whose server names need
// resolving outside the tunnel. The "dns" and "loopback" outbounds added below aren't in it, so
// they are never taken for proxies.
bool isDnsProxyProtocol(const std::string &p)
{
    static const std::set<std::string> proxies = {"vless", "vmess", "trojan",   "shadowsocks",
                                                  "socks", "http",  "hysteria", "wireguard"};
    return proxies.count(p) > 0;
}

std::vector<std::string> dnsEndpointDomains(const Json &outbounds)
{
    // The set drops duplicates and sorts the names, so the result doesn't depend on the order of
    // the outbounds.
    std::set<std::string> names;
    if (!outbounds.is_array())
        return {};
    for (const auto &o : outbounds) {
        if (!isDnsProxyProtocol(textOf(o, "protocol")))
            continue;
        const Json settings = o.value("settings", Json::object());
        if (!settings.is_object())
            continue;
        // A server address may sit directly in the settings or in the entries of a list; both
        // places are read, and hostOf turns a value that isn't a string into an empty host,
        // skipped below.
        std::vector<Json> candidates;
        if (settings.contains("address"))
            candidates.push_back(settings["address"]);
        for (const char *list : {"vnext", "servers", "peers"})
            if (settings.contains(list) && settings[list].is_array())
                for (const auto &e : settings[list])
                    if (e.is_object())
                        for (const char *key : {"address", "endpoint"})
                            if (e.contains(key))
                                candidates.push_back(e[key]);
        for (const auto &c : candidates) {
            const std::string host = hostOf(c);
            // Address literals need no lookup. A colon, slash or space still present means the
            // text wasn't reduced to a plain host name.
            if (host.empty() || isIpLiteral(host) || host.find_first_of(":/ ") != std::string::npos)
                continue;
            names.insert("full:" + host);
        }
    }
    return {names.begin(), names.end()};
}

std::string prepareDNSPolicy(const std::string &text, std::string &out)
{
    Json config;
    std::string error;
    if (!parseObject(text, config, error))
        return error;
    if (!asksDnsThroughVpn(config)) {
        // Without the mark the text is passed on byte for byte instead of being serialised again,
        // though it must still parse. On an error, out is not written.
        out = text;
        return {};
    }
    if (error = prepareDNSPolicy(config); !error.empty())
        return error;
    out = compact(config);
    return {};
}

std::string prepareDNSPolicy(Json &config)
{
    if (!asksDnsThroughVpn(config))
        return {};
    config.erase("tavrineDnsThroughVpn");

    if (!config.contains("routing") || !config["routing"].is_object())
        config["routing"] = Json::object();
    Json &routing = config["routing"];
    Json rules = routing.contains("rules") && routing["rules"].is_array() ? routing["rules"] : Json::array();
    if (!config.contains("outbounds") || !config["outbounds"].is_array())
        config["outbounds"] = Json::array();
    Json &outbounds = config["outbounds"];

    // Inbound, outbound and balancer tags are gathered in one set before any tag is chosen,
    // because dnsTag serves as an inbound tag while the others name outbounds or a balancer.
    std::set<std::string> tags;
    addTags(config.value("inbounds", Json()), tags);
    addTags(outbounds, tags);
    addTags(routing.value("balancers", Json()), tags);
    const std::string dnsTag = chooseTag("tavrine-vpn-dns", tags, outbounds);
    const std::string outTag = chooseTag("tavrine-vpn-dns-out", tags, outbounds);
    const std::string forwardTag = chooseTag("tavrine-vpn-dns-forward", tags, outbounds);

    std::set<std::string> proxyTags;
    std::string defaultTarget;
    for (auto &o : outbounds) {
        if (!o.is_object() || !isDnsProxyProtocol(textOf(o, "protocol")))
            continue;
        // Routing rules refer to outbounds by tag, so an untagged proxy needs one before it can be
        // a target.
        if (textOf(o, "tag").empty())
            o["tag"] = chooseTag("tavrine-dns-proxy", tags, outbounds);
        const std::string tag = o["tag"];
        proxyTags.insert(tag);
        if (defaultTarget.empty())
            defaultTarget = tag;
        // The proxy resolves its server's name through the built-in DNS,
        // whose DNS-over-HTTPS servers answer those names directly: reaching
        // a server never waits for the tunnel it makes.
        Json &sockopt = objectAt(objectAt(o, "streamSettings"), "sockopt");
        // A strategy already starting with "Force" is kept; anything else, or none, is replaced.
        if (!startsWith(textOf(sockopt, "domainStrategy"), "Force"))
            sockopt["domainStrategy"] = "ForceIPv4v6";
    }
    // The object has already been changed by this point: the mark is gone and missing sections may
    // have been created.
    if (proxyTags.empty())
        return kNoProxy;

    // The DNS target: the last catch-all rule that leads to proxies.
    std::string targetKind = "outboundTag";
    std::string target = defaultTarget;
    // Goes from the last rule to the first, passing over rules that don't lead to proxies. With a
    // rule to proxy "p2" followed by one to "direct", the latter is skipped and "p2" becomes the
    // target. If nothing fits, the first proxy outbound stays the target.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        const Json &rule = *it;
        if (!qualifies(rule))
            continue;
        const std::string outbound = textOf(rule, "outboundTag");
        if (proxyTags.count(outbound)) {
            target = outbound;
            break;
        }
        const std::string balancerTag = textOf(rule, "balancerTag");
        if (balancerTag.empty() || !routing.contains("balancers") || !routing["balancers"].is_array())
            continue;
        bool found = false;
        for (const auto &b : routing["balancers"]) {
            if (textOf(b, "tag") != balancerTag)
                continue;
            const auto picked = selected(b, outbounds);
            // One pick that isn't a proxy disqualifies the balancer, as it could carry DNS outside
            // the tunnel.
            if (picked.empty()
                || !std::all_of(picked.begin(), picked.end(), [&](const std::string &t) { return proxyTags.count(t); }))
                continue;
            // The copy gives DNS its own fallback, a picked proxy, while the configured balancer
            // keeps its fallback for other traffic.
            Json copy = b;
            copy["tag"] = chooseTag("tavrine-vpn-dns-balancer", tags, outbounds);
            if (!textOf(copy, "fallbackTag").empty())
                copy["fallbackTag"] = picked.front();
            target = copy["tag"];
            targetKind = "balancerTag";
            // The push may reallocate the array and invalidate b and the loop's iterators, hence
            // the break right after it.
            routing["balancers"].push_back(std::move(copy));
            found = true;
            break;
        }
        if (found)
            break;
    }

    // Explicit selectors keep balancers from picking up the added outbounds.
    if (routing.contains("balancers") && routing["balancers"].is_array())
        for (auto &b : routing["balancers"]) {
            if (!b.is_object())
                continue;
            const auto picked = selected(b, outbounds);
            // Must run before the outbounds below are added. A selector "ta" with outbounds "ta1"
            // and "x" becomes "ta1"; left as it was, it would also match "tavrine-vpn-dns-out".
            b["selector"] = Json(picked);
        }

    // Traffic sent here re-enters routing as if from inbound dnsTag, where the first rule takes it
    // to the target. The DNS outbound dials through it, so queries it relays (types other than 1,
    // A, and 28, AAAA) also go through the proxy.
    outbounds.push_back({{"tag", forwardTag}, {"protocol", "loopback"}, {"settings", {{"inboundTag", dnsTag}}}});
    outbounds.push_back(
        {{"tag", outTag},
         {"protocol", "dns"},
         {"settings",
          {{"network", "tcp"},
           {"address", kPrimaryResolver},
           {"port", 53},
           {"rules", Json::array({{{"qType", "1,28"}, {"action", "hijack"}}, {{"action", "direct"}}})}}},
         {"streamSettings", {{"sockopt", {{"dialerProxy", forwardTag}}}}}});

    Json front = Json::array();
    // This rule has to come first: the DNS section's own queries carry dnsTag too, and a
    // configured rule ahead of it could send them elsewhere.
    front.push_back({{"inboundTag", Json::array({dnsTag})}, {targetKind, target}});
    Json inboundTags = Json::array();
    if (config.contains("inbounds") && config["inbounds"].is_array())
        for (const auto &in : config["inbounds"])
            if (!textOf(in, "tag").empty())
                inboundTags.push_back(textOf(in, "tag"));
    // Captures port 53 only from the configuration's tagged inbounds. As dnsTag differs from all
    // of those, the resolver queries behind it aren't caught again and sent round in a loop.
    if (!inboundTags.empty())
        front.push_back({{"inboundTag", inboundTags}, {"port", "53"}, {"outboundTag", outTag}});
    for (auto &r : rules)
        front.push_back(std::move(r));
    routing["rules"] = std::move(front);

    // The servers' own names go to the direct DNS-over-HTTPS servers alone
    // (skipFallback keeps every other name from them); the rest is asked of
    // the resolvers over TCP, which every kind of proxy carries, an HTTP
    // proxy server's CONNECT included.
    Json servers = Json::array();
    const auto endpoints = dnsEndpointDomains(outbounds);
    // When every server is given by address there are no names to resolve directly, and only the
    // TCP resolvers are listed.
    if (!endpoints.empty())
        for (const char *resolver : {kPrimaryResolver, kSecondaryResolver})
            servers.push_back({{"address", std::string("https+local://") + resolver + "/dns-query"},
                               {"domains", endpoints},
                               {"skipFallback", true},
                               {"timeoutMs", 3000}});
    for (const char *resolver : {kPrimaryResolver, kSecondaryResolver})
        servers.push_back(std::string("tcp://") + resolver);
    // The tag links these queries to the first routing rule, and disableFallbackIfMatch keeps a
    // server name that matched above from being asked through the tunnel.
    Json dns = {{"tag", dnsTag}, {"servers", servers}, {"queryStrategy", "UseIP"}, {"disableFallbackIfMatch", true}};
    // Static hosts are the one part of the configured DNS section that survives; the rest is
    // replaced.
    if (config.contains("dns") && config["dns"].is_object() && config["dns"].contains("hosts")
        && config["dns"]["hosts"].is_object())
        dns["hosts"] = config["dns"]["hosts"];
    config["dns"] = std::move(dns);
    return {};
}

} // namespace tavrine::dns
