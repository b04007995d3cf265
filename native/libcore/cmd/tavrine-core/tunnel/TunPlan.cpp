/*
 * Turns the private TUN options of a start configuration into a checked plan and rewrites the rest
 * of the configuration to fit it. prepareTunProvider leads: the options are decoded, checked,
 * adjusted for DNS and joined with the SOCKS account before a running provider or engine is
 * touched, so a bad configuration with the key fails early. Then the new plan is compared with the
 * running one, which decides whether the provider stays. The outbounds are bound last, because the
 * interface comes either from the running plan or from a fresh lookup made after the old provider
 * has stopped.
 */
#include "cmd/tavrine-core/tunnel/TunPlan.h"

#include "engine/Engine.h"
#include "tun/ForwarderConfig.h"
#include "base/Text.h"
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <limits>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrine::core {

namespace {

// The member for a field: an exact match first, else one in another case.
const Json *field(const Json &object, const char *name)
{
    if (const auto it = object.find(name); it != object.end())
        return &*it;
    const std::string wanted = lower(name);
    // If several members differ from the name only in case, the first in the object's iteration
    // order wins.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (lower(it.key()) == wanted)
            return &*it;
    return nullptr;
}

std::string typeError(const char *name, const char *want)
{
    return std::string("cannot read ") + quote(name) + ": not " + want;
}

// A missing or null member is no error and leaves out untouched, so the caller's default stays.
std::string readText(const Json &object, const char *name, std::string &out)
{
    const Json *v = field(object, name);
    if (!v || v->is_null())
        return {};
    if (!v->is_string())
        return typeError(name, "a text");
    out = v->get<std::string>();
    return {};
}

std::string readList(const Json &object, const char *name, std::vector<std::string> &out)
{
    const Json *v = field(object, name);
    if (!v || v->is_null())
        return {};
    if (!v->is_array())
        return typeError(name, "a list of texts");
    // Cleared only once the value is known to be a list, so an absent one keeps the default. An
    // error at a later element leaves the earlier ones in out.
    out.clear();
    for (const auto &e : *v) {
        if (!e.is_string())
            return typeError(name, "a list of texts");
        out.push_back(e.get<std::string>());
    }
    return {};
}

bool hasControl(const std::string &s)
{
    // The explicit length 3 is needed: the set begins with a NUL, and without the length it would
    // be read as an empty string.
    return s.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

using U128 = unsigned __int128;

// Both ends are inclusive, so the whole IPv6 space fits; an exclusive end would be 2^128, which
// U128 cannot hold.
struct Range {
    U128 first;
    U128 last;
};

U128 valueOf(const tun::Prefix &p)
{
    U128 v = 0;
    for (int i = 0; i < (p.v6 ? 16 : 4); ++i)
        v = (v << 8) | p.bytes[i];
    return v;
}

// The inverse of valueOf, filled from the last byte backwards. The caller sees to it that v has no
// bits set below the length.
tun::Prefix prefixOf(U128 v, int length, bool v6)
{
    tun::Prefix p;
    p.v6 = v6;
    p.length = length;
    const int n = v6 ? 16 : 4;
    for (int i = n - 1; i >= 0; --i) {
        p.bytes[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return p;
}

// The fewest prefixes that cover the ranges exactly, in ascending order.
std::vector<std::string> coverRanges(std::vector<Range> ranges, bool v6)
{
    const int bits = v6 ? 128 : 32;
    const U128 top = v6 ? ~U128(0) : U128(0xFFFFFFFFu);
    // Once sorted by start, a range can only overlap or touch the last merged one, so a single
    // pass is enough.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range &r : ranges) {
        if (!merged.empty() && (merged.back().last == top || r.first <= merged.back().last + 1))
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    std::vector<std::string> out;
    for (const Range &r : merged) {
        // A /0 would need a block of 2^128, which a shift of U128 cannot make. It is written out
        // here, and the loop below stops at 2^127.
        if (v6 && r.first == 0 && r.last == top) {
            out.push_back("::/0");
            continue;
        }
        U128 at = r.first;
        for (;;) {
            int size = 0;
            while (size < (v6 ? 127 : 32)) {
                const U128 block = U128(1) << (size + 1);
                if ((at & (block - 1)) != 0 || at + (block - 1) > r.last)
                    break;
                ++size;
            }
            out.push_back(prefixOf(at, bits - size, v6).toString());
            const U128 span = U128(1) << size;
            // Tested before stepping on: after a block that ends at the highest IPv6 address, at
            // would wrap to 0 and the loop would start over.
            if (at + (span - 1) >= r.last)
                break;
            at += span;
        }
    }
    return out;
}

} // namespace

std::string TunOptions::decode(const Json &value, TunOptions &out)
{
    // Reset first, so nothing of an earlier decode survives. A null value then leaves the bare
    // defaults, which check refuses for their empty provider.
    out = TunOptions();
    if (value.is_null())
        return {};
    if (!value.is_object())
        return "cannot read the options: not an object";
    for (auto [name, target] : {std::pair {"provider", &out.provider}, std::pair {"stack", &out.stack},
                                std::pair {"name", &out.name}, std::pair {"dns", &out.dns}})
        if (auto e = readText(value, name, *target); !e.empty())
            return e;
    if (auto e = readList(value, "address", out.address); !e.empty())
        return e;
    if (auto e = readList(value, "excluded", out.excluded); !e.empty())
        return e;
    // Any whole number that fits is taken here; check later replaces one out of range instead of
    // refusing it.
    if (const Json *mtu = field(value, "mtu"); mtu && !mtu->is_null()) {
        int64_t value = 0;
        if (readWholeNumber(*mtu, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value)
            != WholeNumber::Ok)
            return typeError("mtu", "a whole number");
        out.mtu = value;
    }
    if (const Json *perApp = field(value, "perApp"); perApp && !perApp->is_null()) {
        if (!perApp->is_object())
            return typeError("perApp", "an object");
        if (auto e = readText(*perApp, "mode", out.perApp.mode); !e.empty())
            return e;
        if (auto e = readList(*perApp, "apps", out.perApp.apps); !e.empty())
            return e;
        if (auto e = readList(*perApp, "block", out.perApp.block); !e.empty())
            return e;
    }
    // Kept as JSON text whatever its type; check is what parses it as an object.
    if (const Json *custom = field(value, "custom"); custom && !custom->is_null())
        out.custom = custom->dump();
    return {};
}

// samePlan compares plans through this text, so an option left out here could change without the
// provider being restarted.
Json TunOptions::toJson() const
{
    Json j = {
        {"provider", provider}, {"stack", stack},
        {"name", name},         {"address", address},
        {"mtu", mtu},           {"dns", dns},
        {"excluded", excluded}, {"perApp", {{"mode", perApp.mode}, {"apps", perApp.apps}, {"block", perApp.block}}}};
    // Parsed without exceptions: a text that is not JSON gives a discarded value instead of a
    // throw.
    if (!custom.empty())
        j["custom"] = Json::parse(custom, nullptr, false);
    return j;
}

// Expects decoded options and may change them: mtu and custom are rewritten. An empty stack or DNS
// address passes, an empty address list does not.
std::string TunOptions::check()
{
    static const std::regex namePattern("^[A-Za-z0-9 _-]{1,32}$");
    if (provider != "singbox" && provider != "tun2proxy")
        return "unknown TUN provider " + quote(provider);
    if (!stack.empty() && stack != "mixed" && stack != "gvisor" && stack != "system")
        return "unknown TUN stack " + quote(stack);
    if (!std::regex_match(name, namePattern))
        return "bad TUN name " + quote(name);
    if (address.empty())
        return "the TUN has no address";
    for (const auto *list : {&address, &excluded}) {
        for (const std::string &entry : *list) {
            tun::Prefix p;
            // The slash is looked for separately because parse also takes a bare address, which
            // the DNS check below relies on.
            if (entry.find('/') == std::string::npos || !tun::Prefix::parse(entry, p))
                return "bad CIDR " + quote(entry);
        }
    }
    if (!dns.empty()) {
        tun::Prefix p;
        if (dns.find('/') != std::string::npos || !tun::Prefix::parse(dns, p))
            return "bad DNS address " + quote(dns);
    }
    // Out of range is not an error: an absent MTU, which is 0, and 575 both become 1500, while 576
    // stays.
    if (mtu < 576 || mtu > 65535)
        mtu = 1500;
    if (!custom.empty()) {
        if (provider != "singbox")
            return "a custom TUN configuration is for sing-box only";
        Json parsed;
        std::string error;
        if (!parseObject(custom, parsed, error))
            return "custom TUN configuration: " + error;
        if (auto e = checkCustomSingBox(parsed); !e.empty())
            return e;
        custom = parsed.dump();
    }
    if (!perApp.mode.empty() && perApp.mode != "ON" && perApp.mode != "OFF" && perApp.mode != "BYPASS")
        return "unknown per-app mode " + quote(perApp.mode);
    for (const auto *list : {&perApp.apps, &perApp.block})
        for (const std::string &entry : *list)
            if (hasControl(entry))
                return "bad app name";
    return {};
}

void protectProviderDNS(TunOptions &options)
{
    options.dns = primaryResolver;
    tun::Prefix resolver;
    tun::Prefix::parse(primaryResolver, resolver);
    const U128 hole = valueOf(resolver);
    std::vector<Range> v4, v6;
    for (const std::string &entry : options.excluded) {
        tun::Prefix p;
        if (!tun::Prefix::parse(entry, p))
            continue;
        const int bits = p.v6 ? 128 : 32;
        const int host = bits - p.length;
        // Ones in the host bits: a /8 in IPv4 leaves 24 of them, 0xFFFFFF. An IPv6 /0 is set apart
        // because shifting by all 128 bits is undefined.
        const U128 mask = host == 128 ? ~U128(0) : ((U128(1) << host) - 1);
        const U128 first = valueOf(p) & ~mask;
        Range r {first, first | mask};
        if (!p.v6) {
            // The resolver's own address is cut out.
            if (hole >= r.first && hole <= r.last) {
                if (hole > r.first)
                    v4.push_back({r.first, hole - 1});
                if (hole < r.last)
                    v4.push_back({hole + 1, r.last});
                continue;
            }
            v4.push_back(r);
        } else {
            v6.push_back(r);
        }
    }
    std::vector<std::string> out = coverRanges(v4, false);
    for (auto &p : coverRanges(v6, true))
        out.push_back(std::move(p));
    options.excluded = std::move(out);
}

// The first inbound that fits decides, and only its first account is read. A missing account is no
// error: user and password stay empty.
std::string tunSocksInbound(const Json &config, SocksAccountOf &out)
{
    out = {};
    const auto inbounds = config.find("inbounds");
    const Json *in = nullptr;
    if (inbounds != config.end() && inbounds->is_array())
        for (const auto &e : *inbounds)
            if (e.is_object() && e.value("tag", Json()) == "tun-in" && e.value("protocol", Json()) == "socks") {
                in = &e;
                break;
            }
    if (!in)
        return "the config has no tun-in SOCKS inbound for the tunnel";
    int64_t port = 0;
    if (const auto p = in->find("port"); p != in->end()) {
        // A number out of range or with a fraction is no port; it is never cast.
        if (p->is_number()) {
            if (readWholeNumber(*p, 1, 65535, port) != WholeNumber::Ok)
                port = 0;
        } else if (p->is_string() && !p->get<std::string>().empty()
                   && p->get<std::string>().find_first_not_of("0123456789") == std::string::npos
                   && p->get<std::string>().size() < 10) {
            // At most nine digits get this far, so stoll cannot overflow. A value such as 70000 is
            // turned away by the range check below.
            port = std::stoll(p->get<std::string>());
        }
    }
    if (port < 1 || port > 65535)
        return "the tun-in SOCKS inbound has no port";
    out.port = static_cast<int>(port);
    const auto settings = in->find("settings");
    if (settings != in->end() && settings->is_object()) {
        const auto accounts = settings->find("accounts");
        if (accounts != settings->end() && accounts->is_array() && !accounts->empty() && (*accounts)[0].is_object()) {
            const Json &a = (*accounts)[0];
            out.user = a.contains("user") && a["user"].is_string() ? a["user"].get<std::string>() : "";
            out.password = a.contains("pass") && a["pass"].is_string() ? a["pass"].get<std::string>() : "";
        }
    }
    return {};
}

void bindOutbounds(Json &config, const std::string &interfaceName)
{
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return;
    for (auto &o : *outbounds) {
        // A blackhole outbound opens no connections, so there is nothing to bind.
        if (!o.is_object() || o.value("protocol", Json()) == "blackhole")
            continue;
        Json &stream = objectAt(o, "streamSettings");
        const auto sockopt = stream.find("sockopt");
        if (sockopt != stream.end() && sockopt->is_object()) {
            // Such an outbound is dialled through another one, and that one carries the binding.
            const auto dialer = sockopt->find("dialerProxy");
            if (dialer != sockopt->end() && dialer->is_string() && !dialer->get<std::string>().empty())
                continue;
        }
        Json &so = objectAt(stream, "sockopt");
        so["interface"] = interfaceName;
        // The same default mark that TunProvider puts in its bypass rule, which keeps lookups for
        // these sockets on table 254.
        so["mark"] = tun::ForwarderConfig().mark;
    }
}

// Finds the source address the kernel would use towards the resolver. Connecting a UDP socket
// sends nothing, it only picks a route. While a provider's routes are in place the answer could be
// the TUN's own address, so callers ask after stopping it.
std::string physicalAddress(std::string &error)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return {};
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, primaryResolver.c_str(), &to.sin_addr);
    sockaddr_in local {};
    socklen_t len = sizeof local;
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) == 0;
    // Saved before close, which may overwrite errno.
    const int e = errno;
    ::close(s);
    if (!ok) {
        error = std::strerror(e);
        return {};
    }
    const uint32_t a = ntohl(local.sin_addr.s_addr);
    if (a == 0 || (a >> 24) == 127) {
        error = "no route to the internet";
        return {};
    }
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
}

// Goes from the address to the adapter's name by comparing their printed forms; the first adapter
// holding the address wins.
std::string physicalInterface(std::string &error)
{
    const std::string address = physicalAddress(error);
    if (address.empty())
        return {};
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = std::strerror(errno);
        return {};
    }
    std::string name;
    for (ifaddrs *i = list; i && name.empty(); i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, whose ifa_addr is null.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (address == text)
            name = i->ifa_name;
    }
    ::freeifaddrs(list);
    if (name.empty())
        error = "no adapter has " + address;
    return name;
}

// Two absent plans do not count as the same. The physical interface and keep are left out of the
// comparison, since the new plan gets both only after it.
bool samePlan(const std::optional<TunPlan> &a, const std::optional<TunPlan> &b)
{
    return a && b && a->socks == b->socks && a->options.toJson().dump() == b->options.toJson().dump();
}

// Text that cannot be parsed is no error here: it goes on unchanged, as does one without the
// object. Only when something is removed is it written anew.
std::string takeSplitOptions(const std::string &config, std::string &out)
{
    out = config;
    Json parsed;
    std::string error;
    if (!parseObject(config, parsed, error) || !parsed.contains("tavrineSplit") || !parsed["tavrineSplit"].is_object())
        return {};
    takeSplitOptions(parsed);
    out = compact(parsed);
    return {};
}

void takeSplitOptions(Json &config)
{
    if (const auto split = config.find("tavrineSplit"); split != config.end() && split->is_object())
        config.erase(split);
}

std::string prepareTunProvider(const std::string &config, const TunPlanSteps &steps, std::string &out,
                               std::optional<TunPlan> &plan)
{
    // Reset before parsing, so a failure never leaves an old plan with the caller; out is written
    // only on success.
    plan.reset();
    Json parsed;
    std::string error;
    if (!parseObject(config, parsed, error))
        return error;
    // Without the key the text goes on as it came.
    const bool planned = parsed.contains("tavrineTun");
    // This call erases the key, which is why its presence was noted beforehand.
    if (auto e = prepareTunProvider(parsed, steps, plan); !e.empty())
        return e;
    out = planned ? compact(parsed) : config;
    return {};
}

std::string prepareTunProvider(Json &parsed, const TunPlanSteps &steps, std::optional<TunPlan> &plan)
{
    plan.reset();
    std::string error;
    const auto key = parsed.find("tavrineTun");
    if (key == parsed.end()) {
        // Without the key an earlier tunnel must not linger: the engine's binding is cleared and
        // the provider stopped, while the engine itself is left alone.
        engine::setBoundInterface({});
        steps.stopProvider();
        return {};
    }
    TunPlan made;
    if (auto e = TunOptions::decode(*key, made.options); !e.empty())
        return "tavrineTun: " + e;
    parsed.erase(key);
    if (auto e = made.options.check(); !e.empty())
        return e;
    // Has to come before the comparison with the running plan, whose stored options went through
    // the same change; otherwise the two would differ at each start.
    if (const auto dns = parsed.find("tavrineDnsThroughVpn");
        dns != parsed.end() && dns->is_boolean() && dns->get<bool>())
        protectProviderDNS(made.options);
    if (auto e = tunSocksInbound(parsed, made.socks); !e.empty())
        return e;
    const std::optional<TunPlan> running = steps.runningPlan();
    if (samePlan(running, made)) {
        // Taken over, not looked up again, because the provider is still running and its routes
        // could make the lookup name the TUN.
        made.physical = running->physical;
        made.keep = true;
        if (steps.engineRuns())
            steps.stopEngine();
        steps.log("TUN provider " + made.options.provider + " kept, only the core restarts");
    } else {
        // Stopped before the lookup below, so that its routes no longer influence which adapter is
        // found. If the lookup then fails, provider and engine stay stopped.
        steps.stopProvider();
        if (steps.engineRuns())
            steps.stopEngine();
        made.physical = steps.physicalInterface(error);
        if (made.physical.empty())
            return "no network adapter for the tunnel to leave through: " + error;
    }
    // Both branches have set the interface by now, so a kept provider and a new one get the same
    // treatment.
    bindOutbounds(parsed, made.physical);
    // The service's engine lets through only the binding written here.
    engine::setBoundInterface(made.physical);
    plan = std::move(made);
    return {};
}

} // namespace tavrine::core
