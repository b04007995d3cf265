#include "cmd/tavrine-core/service/SystemNetwork.h"

#include "base/ChildProcess.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "base/Json.h"
#include "base/Text.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace tavrine::core {

namespace fs = std::filesystem;

namespace {

bool dnsThroughVpn(const Json &config)
{
    const auto it = config.find("tavrineDnsThroughVpn");
    return it != config.end() && it->is_boolean() && it->get<bool>();
}

std::string joined(const std::vector<std::string> &args)
{
    std::string out;
    for (const auto &a : args)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

} // namespace

DnsTool systemDnsTool()
{
    DnsTool tool;
    tool.find = [] {
        std::error_code ec;
        if (!fs::is_directory("/run/systemd/resolve", ec))
            return std::string();
        const char *path = std::getenv("PATH");
        std::string rest = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
        for (size_t at = 0; at <= rest.size();) {
            const size_t colon = rest.find(':', at);
            const std::string dir = rest.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
            const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "resolvectl";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
        return std::string();
    };
    tool.run = [](const std::string &path, const std::vector<std::string> &args, std::string &output) {
        SpawnSpec launch;
        launch.argv = {path};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = processEnvironment();
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(15));
        output = r.output;
        if (!r.error.empty())
            return r.error;
        return r.exitCode == 0 ? std::string() : "exit status " + std::to_string(r.exitCode);
    };
    tool.isTun = [](const std::string &name) {
        std::error_code ec;
        return fs::exists("/sys/class/net/" + name + "/tun_flags", ec);
    };
    return tool;
}

std::set<std::string> tunNames(const Json &config)
{
    std::set<std::string> names;
    const auto ins = config.find("inbounds");
    if (ins == config.end() || !ins->is_array())
        return names;
    for (const auto &in : *ins) {
        if (!in.is_object() || textOf(in, "protocol") != "tun" || !in.contains("settings")
            || !in["settings"].is_object())
            continue;
        const std::string name = textOf(in["settings"], "name");
        if (!name.empty())
            names.insert(name);
    }
    return names;
}

std::vector<std::string> localAddresses(const Json &config)
{
    const std::set<std::string> skip = tunNames(config);
    std::vector<std::string> out;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || skip.count(i->ifa_name) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto *a = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
            const uint32_t v = ntohl(a->sin_addr.s_addr);
            if (v == 0 || (v >> 24) == 127 || (v >> 16) == 0xA9FE)
                continue;
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto *a = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr);
            if (IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)
                || IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr))
                continue;
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        out.push_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

std::string withLoopGuard(const std::string &config, const std::vector<std::string> &addresses)
{
    if (addresses.empty())
        return config;
    Json parsed;
    std::string error;
    if (!parseObject(config, parsed, error))
        return config;
    Json tags = Json::array();
    if (const auto ins = parsed.find("inbounds"); ins != parsed.end() && ins->is_array())
        for (const auto &in : *ins)
            if (in.is_object() && textOf(in, "protocol") == "tun" && !textOf(in, "tag").empty())
                tags.push_back(in["tag"]);
    if (tags.empty())
        return config;
    Json &routing = parsed["routing"];
    if (!routing.is_object())
        routing = Json::object();
    Json rules = Json::array(
        {{{"inboundTag", tags}, {"source", addresses}, {"network", "udp"}, {"outboundTag", "tavrine-loop"}}});
    if (routing.contains("rules") && routing["rules"].is_array())
        for (auto &r : routing["rules"])
            rules.push_back(std::move(r));
    routing["rules"] = std::move(rules);
    Json &outbounds = parsed["outbounds"];
    if (!outbounds.is_array())
        outbounds = Json::array();
    outbounds.push_back({{"tag", "tavrine-loop"}, {"protocol", "blackhole"}});
    return compact(parsed);
}

std::pair<std::string, std::string> tunDNS(const Json &config)
{
    const auto ins = config.find("inbounds");
    if (ins == config.end() || !ins->is_array())
        return {};
    for (const auto &in : *ins) {
        if (!in.is_object() || textOf(in, "protocol") != "tun" || !in.contains("settings")
            || !in["settings"].is_object())
            continue;
        const Json &s = in["settings"];
        const std::string name = textOf(s, "name");
        if (name.empty() || !s.contains("dns") || !s["dns"].is_array() || s["dns"].empty() || !s["dns"][0].is_string())
            continue;
        const std::string dns(trim(s["dns"][0].get<std::string>()));
        unsigned char buf[16];
        char canonical[INET6_ADDRSTRLEN];
        if (::inet_pton(AF_INET, dns.c_str(), buf) == 1)
            ::inet_ntop(AF_INET, buf, canonical, sizeof canonical);
        else if (::inet_pton(AF_INET6, dns.c_str(), buf) == 1)
            ::inet_ntop(AF_INET6, buf, canonical, sizeof canonical);
        else
            continue;
        return {name, canonical};
    }
    return {};
}

ResolvedNetwork::ResolvedNetwork(DnsTool tool, std::string markerFile,
                                 std::function<std::vector<std::string>(const Json &)> addresses)
    : m_tool(std::move(tool))
    , m_marker(std::move(markerFile))
    , m_addresses(std::move(addresses))
{
    // A service that was killed left the DNS of its TUN changed.
    std::ifstream in(m_marker);
    std::string stale;
    if (in && std::getline(in, stale) && !stale.empty()) {
        serviceLog("dns: giving back the DNS of " + stale + " left by the last run");
        revert(stale);
    }
    std::error_code ec;
    fs::remove(m_marker, ec);
}

std::string ResolvedNetwork::addLoopGuard(const std::string &config, std::string &out)
{
    Json parsed;
    std::string error;
    out = parseObject(config, parsed, error) ? withLoopGuard(config, m_addresses(parsed)) : config;
    return {};
}

std::string ResolvedNetwork::applyDns(const std::string &config)
{
    Json parsed;
    std::string error;
    if (!parseObject(config, parsed, error))
        return {};
    const auto [name, dns] = tunDNS(parsed);
    if (name.empty())
        return {};
    const bool throughVpn = dnsThroughVpn(parsed);
    const std::string tool = m_tool.find();
    if (tool.empty()) {
        if (throughVpn)
            return "DNS through VPN: the engine's own TUN on Linux needs systemd-resolved and resolvectl";
        serviceLog("dns: systemd-resolved isn't running, the system DNS stays as it is");
        return {};
    }
    // Only the tunnel's own interface gets the machine's DNS.
    if (!m_tool.isTun(name))
        return "dns: " + quote(name) + " is not the tunnel's interface";
    {
        std::lock_guard lock(m_mutex);
        m_dnsInterface = name;
        std::ofstream(m_marker) << name << "\n";
    }
    std::vector<std::vector<std::string>> commands = {{"dns", name, dns}, {"default-route", name, "yes"}};
    if (throughVpn)
        commands.push_back({"domain", name, "~."});
    for (const auto &args : commands) {
        std::string output;
        const std::string e = m_tool.run(tool, args, output);
        if (e.empty())
            continue;
        const std::string said(trim(output));
        if (throughVpn)
            return "DNS through VPN: resolvectl " + joined(args) + ": " + e + " " + said;
        serviceLog("dns: resolvectl " + joined(args) + ": " + e + " " + said);
        return {};
    }
    std::string output;
    m_tool.run(tool, {"flush-caches"}, output);
    serviceLog("dns: " + dns + " on " + name);
    return {};
}

void ResolvedNetwork::restoreDns()
{
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        name = std::exchange(m_dnsInterface, std::string());
        if (name.empty())
            return;
        std::error_code ec;
        fs::remove(m_marker, ec);
    }
    revert(name);
}

void ResolvedNetwork::revert(const std::string &name)
{
    const std::string tool = m_tool.find();
    if (tool.empty())
        return;
    std::string output;
    m_tool.run(tool, {"revert", name}, output);
    m_tool.run(tool, {"flush-caches"}, output);
}

std::unique_ptr<SystemNetwork> makeSystemNetwork(const std::string &stateDir)
{
    return std::make_unique<ResolvedNetwork>(systemDnsTool(), (fs::path(stateDir) / "dns-interface").string());
}

} // namespace tavrine::core
