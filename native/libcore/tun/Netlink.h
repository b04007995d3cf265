// The few route-netlink requests the forwarder makes: an interface's
// addresses, routes into a table of its own and the policy rules that send
// lookups there. Each request waits for the kernel's acknowledgement.
#pragma once

#include "ForwarderConfig.h"

#include <cstdint>
#include <string>

namespace tavrine::tun {

class Netlink {
public:
    Netlink();
    ~Netlink();
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;

    bool ok() const { return m_fd >= 0; }

    // Errors are empty on success, else "netlink: " and the system's text.
    std::string addAddress(int ifindex, const Prefix &address);
    std::string addRoute(int ifindex, const Prefix &destination, uint32_t table);
    // A rule at priority that sends lookups to table; with a mark, only
    // for packets that carry it, or with unmarkedOnly for those that don't.
    std::string addRule(bool v6, uint32_t priority, uint32_t table, uint32_t mark = 0, bool unmarkedOnly = false);
    // Removes every rule at priority that looks up table; true when none
    // is left.
    bool deleteRules(bool v6, uint32_t priority, uint32_t table);
    // Removes every rule at priority, whatever it does.
    void deleteRulesAt(bool v6, uint32_t priority);
    // Whether a rule at priority looking up table exists.
    bool hasRule(bool v6, uint32_t priority, uint32_t table);

private:
    std::string request(void *message, size_t size);
    int m_fd = -1;
    uint32_t m_seq = 0;
};

} // namespace tavrine::tun
