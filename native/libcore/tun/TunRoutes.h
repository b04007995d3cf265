// The routes that lead traffic into the TUN: the captured destinations in a
// table of their own, a rule that keeps marked sockets (the engine's own
// connections) on the main table, and a rule that looks everything else up
// in the TUN's table first. The routes vanish with the interface; the rules
// are removed on stop, and stale ones from a killed run before a new start.
// Rules and loosened filters are written down in the configuration's ledger
// of system changes while they stand, so a killed core's next run undoes
// them at once.
#pragma once

#include "ForwarderConfig.h"
#include "SystemChanges.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrine::tun {

// A policy rule of ours, as a ledger of system changes keeps it. Written
// down before it is added and forgotten once it was removed; a ledger of
// none writes nothing.
struct PolicyRule {
    bool v6 = false;
    uint32_t priority = 0;
    uint32_t table = 0;
};
void recordRule(SystemChanges *changes, const PolicyRule &rule);
void forgetRule(SystemChanges *changes, const PolicyRule &rule);

// How the next run undoes the rules and the loosened filters that a killed
// one left, for SystemChanges::adopt.
std::vector<SystemChanges::Kind> routeLeftovers();

// The rp_filter file of an IPv4 interface's configuration ("all" and
// "default" included); empty for a name that is no interface's.
std::string reversePathFilterFile(const std::string &interface);

class TunRoutes {
public:
    // Installs routes and rules; an error leaves nothing of them behind.
    // An IPv6 route the machine refuses is left out with a note.
    static std::string install(const ForwarderConfig &config, int ifindex, std::string &note);
    // Removes the rules (stale ones included); safe when there are none.
    static void remove(const ForwarderConfig &config);
};

// Sets every reverse-path filter that is strict to loose while the TUN runs:
// replies to the engine's marked connections arrive on an interface that
// differs from the one an unmarked lookup of their source would choose.
class ReversePathFilter {
public:
    // Each change is written down in changes while it stands.
    explicit ReversePathFilter(std::shared_ptr<SystemChanges> changes);
    ~ReversePathFilter(); // restores what it changed
    ReversePathFilter(const ReversePathFilter &) = delete;
    ReversePathFilter &operator=(const ReversePathFilter &) = delete;

private:
    std::shared_ptr<SystemChanges> m_changes;
    std::vector<std::string> m_changed; // interfaces
};

} // namespace tavrine::tun
