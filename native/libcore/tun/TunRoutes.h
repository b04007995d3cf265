// The routes that lead traffic into the TUN: the captured destinations in a
// table of their own, a rule that keeps marked sockets (the engine's own
// connections) on the main table, and a rule that looks everything else up
// in the TUN's table first. The routes vanish with the interface; the rules
// are removed on stop, and stale ones from a killed run before a new start.
// Rules and loosened filters are written down as SystemChanges while they
// stand, so a killed core's next run undoes them at once.
#pragma once

#include "ForwarderConfig.h"

#include <string>
#include <vector>

namespace tavrine::tun {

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
    ReversePathFilter();
    ~ReversePathFilter(); // restores what it changed
    ReversePathFilter(const ReversePathFilter &) = delete;
    ReversePathFilter &operator=(const ReversePathFilter &) = delete;

private:
    std::vector<std::string> m_changed; // interfaces
};

} // namespace tavrine::tun
