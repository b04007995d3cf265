/*
 * Leads traffic into the tunnel with routes in a configured table and two policy rules per IP
 * family, and loosens strict reverse-path filters for as long as a ReversePathFilter lives. Rules
 * and filter changes are written to SystemChanges before they are made and forgotten once undone.
 * After a killed run, the functions from routeLeftovers() read those entries and finish the job.
 * The writers and the undo functions share plain text formats, so the two sides have to change
 * together. TunRoutes::remove() is both the first step of install() and its rollback.
 */
#include "TunRoutes.h"

#include "Netlink.h"

#include <dirent.h>
#include <fstream>
#include <sstream>

namespace tavrine::tun {

namespace {

// These names are stored in the record, so renaming one would leave an earlier run's entries
// without an undo.
constexpr const char *kRuleKind = "rule";
constexpr const char *kFilterKind = "rp_filter";

// Gives "4 100 254" for an IPv4 rule at priority 100 into table 254. It serves as both id and
// text, and leaves out the mark because rules are deleted by family, priority and table.
std::string ruleText(const PolicyRule &r)
{
    return std::string(r.v6 ? "6" : "4") + " " + std::to_string(r.priority) + " " + std::to_string(r.table);
}

bool readInt(const std::string &path, int &out)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> out);
}

std::vector<std::string> undoRule(const std::string &text)
{
    std::istringstream fields(text);
    int family = 0;
    PolicyRule r;
    if (!(fields >> family >> r.priority >> r.table) || (family != 4 && family != 6))
        return {};
    r.v6 = family == 6;
    Netlink nl;
    // The lookup comes first so that a rule recorded but never added, or already gone, puts no
    // line in the log.
    if (!nl.hasRule(r.v6, r.priority, r.table) || !nl.deleteRules(r.v6, r.priority, r.table))
        return {};
    return {"tun: removed the IPv" + std::to_string(family) + " rule at priority " + std::to_string(r.priority)
            + " a killed core left"};
}

// Reads "eth0 1 2" as name, original value and value set; 1 is written back only if the file still
// holds 2.
std::vector<std::string> undoFilter(const std::string &text)
{
    std::istringstream fields(text);
    std::string name;
    int original = 0, set = 0, now = 0;
    if (!(fields >> name >> original >> set))
        return {};
    const std::string file = reversePathFilterFile(name);
    // Only what still is as we made it: someone may have chosen otherwise
    // since.
    if (file.empty() || !readInt(file, now) || now != set)
        return {};
    std::ofstream out(file);
    // The flush brings out a refusal by the kernel now; left to the destructor, the error would go
    // unseen.
    if (!(out << original << '\n' && out.flush()))
        return {};
    return {"tun: rp_filter of " + name + " back to " + std::to_string(original) + " after a killed core"};
}

} // namespace

void recordRule(SystemChanges *changes, const PolicyRule &rule)
{
    if (changes)
        changes->record(kRuleKind, ruleText(rule), ruleText(rule));
}

void forgetRule(SystemChanges *changes, const PolicyRule &rule)
{
    if (changes)
        changes->forget(kRuleKind, ruleText(rule));
}

std::vector<SystemChanges::Kind> routeLeftovers()
{
    return {{kRuleKind, undoRule}, {kFilterKind, undoFilter}};
}

std::string reversePathFilterFile(const std::string &interface)
{
    // Fifteen characters is the longest interface name. The dot entries come up when the directory
    // is listed, and a slash would lead to a different file.
    if (interface.empty() || interface.size() > 15 || interface == "." || interface == ".."
        || interface.find('/') != std::string::npos)
        return {};
    return "/proc/sys/net/ipv4/conf/" + interface + "/rp_filter";
}

std::string TunRoutes::install(const ForwarderConfig &config, int ifindex, std::string &note)
{
    // Clears rules left at the same priorities by an earlier install, so that they don't pile up.
    remove(config);
    Netlink nl;
    if (!nl.ok())
        return "tun: netlink unavailable";
    bool any6 = false;
    for (const std::string &text : config.routes) {
        Prefix p;
        if (!Prefix::parse(text, p))
            return "tun: bad route " + text;
        // No rule has been added while the routes go in, so the error returns in this loop have no
        // rules to roll back.
        if (auto e = nl.addRoute(ifindex, p, config.table); !e.empty()) {
            if (p.v6) {
                note += "tun: IPv6 route " + text + " left out (" + e + ")\n";
                continue;
            }
            return "tun: route " + text + ": " + e;
        }
        // Stays false when the machine refused the IPv6 routes, and then no IPv6 rules are made
        // for a table without any.
        any6 = any6 || p.v6;
    }
    for (const bool v6 : {false, true}) {
        if (v6 && !any6)
            continue;
        // With rulePriority 100, main is consulted at 100 and the tunnel's table at 101. Both are
        // recorded before either is added, so a kill in between leaves no unrecorded rule.
        recordRule(config.changes.get(), {v6, config.rulePriority, 254});
        recordRule(config.changes.get(), {v6, config.rulePriority + 1, config.table});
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

// Goes through both families whatever the routes are, since an earlier install may have had IPv6.
// A record is forgotten only when its deletion succeeded; otherwise it stays for the next run.
void TunRoutes::remove(const ForwarderConfig &config)
{
    Netlink nl;
    for (const bool v6 : {false, true}) {
        if (nl.deleteRules(v6, config.rulePriority, 254))
            forgetRule(config.changes.get(), {v6, config.rulePriority, 254});
        if (nl.deleteRules(v6, config.rulePriority + 1, config.table))
            forgetRule(config.changes.get(), {v6, config.rulePriority + 1, config.table});
    }
}

ReversePathFilter::ReversePathFilter(std::shared_ptr<SystemChanges> changes)
    : m_changes(std::move(changes))
{
    DIR *dir = ::opendir("/proc/sys/net/ipv4/conf");
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string path = reversePathFilterFile(name);
        if (path.empty())
            continue;
        std::ifstream in(path);
        int value = 0;
        // Only strict filters (1) are loosened to 2; those at 0 or 2 are left alone and never
        // enter m_changed.
        if (!(in >> value) || value != 1)
            continue;
        // Written down first: a core killed right after the change leaves
        // it for the next run to undo.
        if (m_changes)
            m_changes->record(kFilterKind, name, name + " 1 2");
        std::ofstream out(path);
        if (out << 2 << '\n' && out.flush())
            m_changed.push_back(name);
        else if (m_changes)
            m_changes->forget(kFilterKind, name);
    }
    ::closedir(dir);
}

ReversePathFilter::~ReversePathFilter()
{
    // Writing 1 restores the original for each name, as the constructor takes no other value. For
    // an interface that has since gone, the write simply fails and its entry is dropped.
    for (const std::string &name : m_changed) {
        std::ofstream out(reversePathFilterFile(name));
        out << 1 << '\n';
        if (m_changes)
            m_changes->forget(kFilterKind, name);
    }
}

} // namespace tavrine::tun
