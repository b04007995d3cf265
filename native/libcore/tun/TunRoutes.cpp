#include "TunRoutes.h"

#include "Netlink.h"

#include <dirent.h>
#include <fstream>

namespace tavrine::tun {

std::string TunRoutes::install(const ForwarderConfig &config, int ifindex, std::string &note)
{
    remove(config);
    Netlink nl;
    if (!nl.ok())
        return "tun: netlink unavailable";
    bool any6 = false;
    for (const std::string &text : config.routes) {
        Prefix p;
        if (!Prefix::parse(text, p))
            return "tun: bad route " + text;
        if (auto e = nl.addRoute(ifindex, p, config.table); !e.empty()) {
            if (p.v6) {
                note += "tun: IPv6 route " + text + " left out (" + e + ")\n";
                continue;
            }
            return "tun: route " + text + ": " + e;
        }
        any6 = any6 || p.v6;
    }
    for (const bool v6 : {false, true}) {
        if (v6 && !any6)
            continue;
        std::string e = nl.addRule(v6, config.rulePriority, 254 /* main */, config.mark);
        if (e.empty())
            e = nl.addRule(v6, config.rulePriority + 1, config.table);
        if (!e.empty()) {
            remove(config);
            return std::string("tun: ") + (v6 ? "IPv6" : "IPv4") + " rule: " + e;
        }
    }
    return {};
}

void TunRoutes::remove(const ForwarderConfig &config)
{
    Netlink nl;
    for (const bool v6 : {false, true}) {
        nl.deleteRules(v6, config.rulePriority, 254);
        nl.deleteRules(v6, config.rulePriority + 1, config.table);
    }
}

ReversePathFilter::ReversePathFilter()
{
    DIR *dir = ::opendir("/proc/sys/net/ipv4/conf");
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = "/proc/sys/net/ipv4/conf/" + name + "/rp_filter";
        std::ifstream in(path);
        int value = 0;
        if (!(in >> value) || value != 1)
            continue;
        std::ofstream out(path);
        if (out << 2 << '\n' && out.flush())
            m_changed.push_back(path);
    }
    ::closedir(dir);
}

ReversePathFilter::~ReversePathFilter()
{
    for (const std::string &path : m_changed) {
        std::ofstream out(path);
        out << 1 << '\n';
    }
}

} // namespace tavrine::tun
