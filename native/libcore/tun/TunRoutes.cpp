#include "TunRoutes.h"

#include "Netlink.h"
#include "SystemChanges.h"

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
    SystemChanges &changes = SystemChanges::instance();
    for (const bool v6 : {false, true}) {
        if (v6 && !any6)
            continue;
        changes.recordRule({v6, config.rulePriority, 254});
        changes.recordRule({v6, config.rulePriority + 1, config.table});
        std::string e = nl.addRule(v6, config.rulePriority, 254 /* main */, config.mark);
        if (e.empty())
            // Marked sockets that the main table can't route fail there
            // rather than fall through into the TUN and back to the engine.
            e = nl.addRule(v6, config.rulePriority + 1, config.table, config.mark, true);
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
    SystemChanges &changes = SystemChanges::instance();
    for (const bool v6 : {false, true}) {
        if (nl.deleteRules(v6, config.rulePriority, 254))
            changes.forgetRule({v6, config.rulePriority, 254});
        if (nl.deleteRules(v6, config.rulePriority + 1, config.table))
            changes.forgetRule({v6, config.rulePriority + 1, config.table});
    }
}

ReversePathFilter::ReversePathFilter()
{
    DIR *dir = ::opendir("/proc/sys/net/ipv4/conf");
    if (!dir)
        return;
    SystemChanges &changes = SystemChanges::instance();
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string path = reversePathFilterFile(name);
        if (path.empty())
            continue;
        std::ifstream in(path);
        int value = 0;
        if (!(in >> value) || value != 1)
            continue;
        // Written down first: a core killed right after the change leaves
        // it for the next run to undo.
        changes.recordFilter(name, 1, 2);
        std::ofstream out(path);
        if (out << 2 << '\n' && out.flush())
            m_changed.push_back(name);
        else
            changes.forgetFilter(name);
    }
    ::closedir(dir);
}

ReversePathFilter::~ReversePathFilter()
{
    SystemChanges &changes = SystemChanges::instance();
    for (const std::string &name : m_changed) {
        std::ofstream out(reversePathFilterFile(name));
        out << 1 << '\n';
        changes.forgetFilter(name);
    }
}

} // namespace tavrine::tun
