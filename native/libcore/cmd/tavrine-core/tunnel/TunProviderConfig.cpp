/*
 * Turns a TunPlan into what the outside TUN provider is started with: a JSON configuration for
 * sing-box or an argument list for tun2proxy-bin. Without custom text the sing-box configuration
 * is built from the plan alone. Custom text is parsed, checked and brought to lower-case names,
 * and then has the plan's interface, engine outbounds and protective rules merged in, taken from
 * that same default configuration, so a change to the default also reaches custom ones. Functions
 * that can fail return the error text, an empty string meaning success, and write their result
 * only on success.
 */
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"

#include "engine/Engine.h"
#include "base/Text.h"

#include <algorithm>
#include <set>

namespace tavrine::core {

namespace {

// A slash of either kind anywhere makes an entry a path: "curl" is a name, "/usr/bin/curl" a path.
bool isPath(const std::string &entry)
{
    return entry.find('/') != std::string::npos || entry.find('\\') != std::string::npos;
}

// Names and paths go to separate arrays because sing-box matches them with different fields, and
// two fields like these in one rule would both have to match. Both outputs are reset first, and
// empty entries are dropped.
void split(const std::vector<std::string> &entries, Json &names, Json &paths)
{
    names = Json::array();
    paths = Json::array();
    for (const std::string &e : entries) {
        if (e.empty())
            continue;
        (isPath(e) ? paths : names).push_back(e);
    }
}

// The sections of a custom configuration sing-box is started with.
const std::set<std::string> kSingBoxSections = {"log", "dns", "inbounds", "outbounds", "route"};

bool isAscii(const std::string &text)
{
    // The byte must be taken as unsigned: as a signed char, 0xC3 would be negative and pass for
    // ASCII.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// The way into the running engine, over SOCKS on the loopback address. The tag "proxy" is what the
// rules, the DNS detour and "final" refer to.
Json socksOutbound(const TunPlan &plan)
{
    Json o = {{"type", "socks"},
              {"tag", "proxy"},
              {"server", "127.0.0.1"},
              {"server_port", plan.socks.port},
              {"version", "5"}};
    // An empty user means no authentication, and the password is then left out too.
    if (!plan.socks.user.empty()) {
        o["username"] = plan.socks.user;
        o["password"] = plan.socks.password;
    }
    return o;
}

// Binding to the physical interface keeps direct traffic from following the tunnel's own routes
// back into the TUN.
Json directOutbound(const TunPlan &plan)
{
    return {{"type", "direct"}, {"tag", "direct"}, {"bind_interface", plan.physical}};
}

// Percent-escapes a text for the user information of a URL.
std::string escapeUserInfo(const std::string &s)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned again, so that std::isalnum gets a valid value and both hex digits index within 0
    // to 15. For example '@' is 0x40, giving hex[4] and hex[0], so "p@ss" becomes "p%40ss".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

Json singBoxDefaultConfig(const TunPlan &plan)
{
    const TunOptions &o = plan.options;
    Json in = {{"type", "tun"},
               {"tag", "tun-in"},
               {"interface_name", o.name},
               {"address", o.address},
               {"mtu", o.mtu},
               {"auto_route", true},
               {"strict_route", true},
               {"stack", o.stack.empty() ? "system" : o.stack},
               {"iproute2_rule_index", singBoxRulePriority},
               {"iproute2_table_index", singBoxTable}};
    if (!o.excluded.empty())
        in["route_exclude_address"] = o.excluded;

    // sing-box takes the first rule that decides a connection, so the order matters. The engine's
    // own processes come first, because their connections would otherwise loop back into the
    // tunnel, and customSingBoxConfig relies on that rule being at index 0.
    Json rules = Json::array();
    // The engines run as processes of their own: the running one, and the
    // ones a delay measurement or a relay starts.
    rules.push_back(
        {{"process_name", Json::array({"tavrine-core", "sing-box", engine::name()})}, {"outbound", "direct"}});
    // Sniffing only finds out the protocol and lets matching go on; it has to come before the rule
    // below, which needs the protocol to be known.
    rules.push_back({{"action", "sniff"}});
    rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
    Json blockNames, blockPaths, appNames, appPaths;
    split(o.perApp.block, blockNames, blockPaths);
    split(o.perApp.apps, appNames, appPaths);
    // Blocking applies in every mode and stands before the per-app routing, so a program in both
    // lists is rejected.
    if (!blockNames.empty())
        rules.push_back({{"process_name", blockNames}, {"action", "reject"}});
    if (!blockPaths.empty())
        rules.push_back({{"process_path", blockPaths}, {"action", "reject"}});
    // With "ON" only the listed programs use the proxy, and with "BYPASS" all but them. For
    // example "ON" with "curl" sends curl to "proxy" and the rest to the "direct" set as "final"
    // below; "BYPASS" swaps the two. In another mode the list is ignored and "final" is "proxy".
    const std::string &mode = o.perApp.mode;
    if (mode == "ON" || mode == "BYPASS") {
        const char *target = mode == "ON" ? "proxy" : "direct";
        if (!appNames.empty())
            rules.push_back({{"process_name", appNames}, {"outbound", target}});
        if (!appPaths.empty())
            rules.push_back({{"process_path", appPaths}, {"outbound", target}});
    }
    return {{"log", {{"level", "info"}, {"timestamp", true}}},
            {"dns",
             {{"servers",
               Json::array({{{"type", "tcp"},
                             {"tag", "dns-proxy"},
                             {"server", o.dns.empty() ? primaryResolver : o.dns},
                             {"detour", "proxy"}}})}}},
            {"inbounds", Json::array({in})},
            {"outbounds", Json::array({socksOutbound(plan), directOutbound(plan)})},
            {"route",
             {{"rules", rules},
              {"final", mode == "ON" ? "direct" : "proxy"},
              {"auto_detect_interface", true},
              {"default_domain_resolver", "dns-proxy"}}}};
}

// Looks at member names at every depth, never at values, and refuses a name that merely contains
// one of the words. Array elements keep the prefix without an index, so a "key_path" in an
// outbound's "tls" is reported as "outbounds.tls.key_path".
std::string refuseFileKeys(const Json &value, const std::string &prefix)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string key = lower(it.key());
            // These two match programs by their path and open nothing, so they are allowed; their
            // values are still searched.
            if (key != "process_path" && key != "process_path_regex") {
                for (const auto &[word, what] :
                     {std::pair {"path", "a file"}, std::pair {"file", "a file"}, std::pair {"directory", "a file"},
                      std::pair {"folder", "a folder"}, std::pair {"command", "a command"},
                      std::pair {"exec", "a command"}, std::pair {"script", "a command"}})
                    if (key.find(word) != std::string::npos)
                        return "custom TUN configuration: " + prefix + it.key() + " names " + what
                            + ", which is not allowed";
            }
            if (auto e = refuseFileKeys(*it, prefix + it.key() + "."); !e.empty())
                return e;
        }
    } else if (value.is_array()) {
        for (const auto &e : value)
            if (auto error = refuseFileKeys(e, prefix); !error.empty())
                return error;
    }
    return {};
}

static std::string checkSingBoxNames(const Json &value, const std::string &prefix)
{
    if (value.is_object()) {
        // One set for each object, so a name may recur in different objects but not within one:
        // "Log" beside "log" fails, as both are inserted as "log".
        std::set<std::string> seen;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!isAscii(it.key()))
                return "custom TUN configuration: " + prefix + quote(it.key())
                    + ": member names outside ASCII are not allowed";
            if (!seen.insert(lower(it.key())).second)
                return "custom TUN configuration: " + prefix + quote(it.key()) + ": a member may be given only once";
            if (auto e = checkSingBoxNames(*it, prefix + it.key() + "."); !e.empty())
                return e;
        }
    } else if (value.is_array()) {
        for (const auto &e : value)
            if (auto error = checkSingBoxNames(e, prefix); !error.empty())
                return error;
    }
    return {};
}

// Renames one level only, not nested objects. Names must have passed checkSingBoxNames first, or
// two that differ in case would fall together and one value would be lost.
static void lowerMemberNames(Json &object)
{
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it)
        out[lower(it.key())] = std::move(it.value());
    object = std::move(out);
}

std::string checkCustomSingBox(Json &custom)
{
    // sing-box matches member names without regard to case, folding
    // letters outside ASCII as Go does, and reads the last of a member
    // given twice: such names are refused, and the rest are checked and
    // merged in lower case, as sing-box reads them.
    if (auto e = checkSingBoxNames(custom, ""); !e.empty())
        return e;
    lowerMemberNames(custom);
    // Only the sections a TUN's configuration needs: the others (its
    // debug listener, services, endpoints, certificate stores) listen,
    // write or read as root.
    for (auto it = custom.begin(); it != custom.end(); ++it)
        if (!kSingBoxSections.count(it.key()))
            return "custom TUN configuration: " + quote(it.key()) + " is not allowed";
    // "output" names a log file but contains none of the words refuseFileKeys looks for, so it is
    // removed here.
    if (custom.contains("log") && custom["log"].is_object()) {
        lowerMemberNames(custom["log"]);
        custom["log"].erase("output");
    }
    // Exactly one inbound, since the merge in customSingBoxConfig writes the plan's interface name
    // and rule numbers to element 0 alone.
    if (!custom.contains("inbounds") || !custom["inbounds"].is_array() || custom["inbounds"].size() != 1)
        return "custom TUN configuration: exactly one inbound, of type tun";
    Json &in = custom["inbounds"][0];
    if (in.is_object())
        lowerMemberNames(in);
    // The object test must come first, as value() throws on anything else. The null default makes
    // a missing type, or one that isn't text, simply unequal to "tun".
    if (!in.is_object() || in.value("type", Json()) != "tun")
        return "custom TUN configuration: the inbound must be of type tun";
    if (custom.contains("route") && custom["route"].is_object())
        lowerMemberNames(custom["route"]);
    return refuseFileKeys(custom, "");
}

// The checks come before the merge, so that it can count on one TUN inbound and on lower-case
// names at the levels it reads.
std::string customSingBoxConfig(const TunPlan &plan, Json &out)
{
    Json custom;
    std::string error;
    if (!parseObject(plan.options.custom, custom, error))
        return "custom TUN configuration: " + error;
    if (auto e = checkCustomSingBox(custom); !e.empty())
        return e;
    const Json defaults = singBoxDefaultConfig(plan);
    Json &in = custom["inbounds"][0];
    in["interface_name"] = plan.options.name;
    in["tag"] = "tun-in";
    // The core clears these rules after a killed sing-box: a user's own
    // numbers could name another program's.
    in["iproute2_rule_index"] = singBoxRulePriority;
    in["iproute2_table_index"] = singBoxTable;
    // Unlike the name, tag and numbers above, the address is the user's to choose; the plan's only
    // fills a gap.
    if (!in.contains("address"))
        in["address"] = plan.options.address;

    // The plan's "proxy" and "direct" replace the user's outbounds of those tags, so the port,
    // login and physical interface are those of this run. Others are kept after them.
    Json outbounds = Json::array({defaults["outbounds"][0], defaults["outbounds"][1]});
    if (custom.contains("outbounds") && custom["outbounds"].is_array())
        for (const auto &o : custom["outbounds"])
            if (!o.is_object() || (o.value("tag", Json()) != "proxy" && o.value("tag", Json()) != "direct"))
                outbounds.push_back(o);
    custom["outbounds"] = std::move(outbounds);

    Json &route = custom["route"];
    if (!route.is_object())
        route = Json::object();
    // The engine rule and the block rules go before the user's, so no rule of the user's can
    // overrule them. The sniff, DNS and per-app routing rules of the default are not carried over.
    Json rules = Json::array({defaults["route"]["rules"][0]});
    for (const auto &r : defaults["route"]["rules"])
        if (r.value("action", Json()) == "reject")
            rules.push_back(r);
    if (route.contains("rules") && route["rules"].is_array())
        for (const auto &r : route["rules"])
            rules.push_back(r);
    route["rules"] = std::move(rules);
    // A "final" of the user's own stands; otherwise unmatched traffic goes to the engine.
    if (!route.contains("final"))
        route["final"] = "proxy";
    out = std::move(custom);
    return {};
}

std::string singBoxConfig(const TunPlan &plan, Json &out)
{
    if (!plan.options.custom.empty())
        return customSingBoxConfig(plan, out);
    out = singBoxDefaultConfig(plan);
    return {};
}

std::vector<std::string> tun2proxyArgs(const TunPlan &plan)
{
    std::string url = "socks5://";
    if (!plan.socks.user.empty())
        url += escapeUserInfo(plan.socks.user) + ":" + escapeUserInfo(plan.socks.password) + "@";
    url += "127.0.0.1:" + std::to_string(plan.socks.port);
    std::vector<std::string> args = {"--setup",
                                     "--proxy",
                                     url,
                                     "--tun",
                                     plan.options.name,
                                     "--dns",
                                     "over-tcp",
                                     "--dns-addr",
                                     plan.options.dns.empty() ? primaryResolver : plan.options.dns,
                                     "--ipv6-enabled",
                                     "--exit-on-fatal-error",
                                     "--verbosity",
                                     "info"};
    // The option is repeated with one address each time.
    for (const std::string &e : plan.options.excluded) {
        args.push_back("--bypass");
        args.push_back(e);
    }
    return args;
}

std::string tunTemplate(const std::string &config, std::string &out)
{
    Json parsed;
    std::string error;
    if (!parseObject(config, parsed, error))
        return error;
    // The plan's SOCKS and physical interface keep their defaults here. That does no harm in a
    // template, as customSingBoxConfig puts the real outbounds in place of those tagged "proxy"
    // and "direct".
    TunPlan plan;
    if (!parsed.contains("tavrineTun"))
        return "tavrineTun: the key is missing";
    if (auto e = TunOptions::decode(parsed["tavrineTun"], plan.options); !e.empty())
        return "tavrineTun: " + e;
    plan.options.provider = "singbox";
    plan.options.custom.clear();
    // Mode "OFF" with empty lists leaves a template without block or per-app rules, with "final"
    // as "proxy".
    plan.options.perApp = {"OFF", {}, {}};
    if (auto e = plan.options.check(); !e.empty())
        return e;
    // Indented by two blanks, keys in ascending order.
    out = singBoxDefaultConfig(plan).dump(2);
    return {};
}

} // namespace tavrine::core
