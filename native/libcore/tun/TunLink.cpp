#include "TunLink.h"

#include "TunDevice.h"
#include "TunRoutes.h"

#include <fstream>
#include <net/if.h>
#include <sstream>
#include <thread>

namespace tavrine::tun {

std::unique_ptr<TunLink> TunLink::attach(const ForwarderConfig &config, std::chrono::milliseconds wait,
                                         std::string &error, std::string &notes)
{
    std::unique_ptr<TunLink> link(new TunLink);
    link->m_config = config;
    const auto end = std::chrono::steady_clock::now() + wait;
    int index = 0;
    while ((index = static_cast<int>(::if_nametoindex(config.name.c_str()))) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            error = "tun: the engine made no interface " + config.name;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!addAddresses(index, config.addresses, error, notes))
        return nullptr;
    // Routes need the link up; the engine brings it up too, maybe later.
    if (!setLink(config.name, config.mtu, error))
        return nullptr;
    link->m_reversePath = std::make_unique<ReversePathFilter>(config.changes);
    if (auto e = TunRoutes::install(config, index, notes); !e.empty()) {
        error = e;
        return nullptr;
    }
    link->m_routed = true;
    return link;
}

int64_t TunLink::counter(bool received) const
{
    // The reader's own network namespace, unlike /sys/class/net.
    std::ifstream dev("/proc/net/dev");
    for (std::string line; std::getline(dev, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const auto start = line.find_first_not_of(' ');
        if (line.compare(start, colon - start, m_config.name) != 0)
            continue;
        // rx: bytes packets errs drop fifo frame compressed multicast, then tx.
        std::istringstream fields(line.substr(colon + 1));
        int64_t value = 0;
        for (int i = 0; i <= (received ? 0 : 8) && fields >> value; ++i) { }
        return value;
    }
    return 0;
}

int64_t TunLink::uplink() const
{
    // What the kernel sent into the interface the engine reads.
    return counter(false);
}

int64_t TunLink::downlink() const
{
    return counter(true);
}

TunLink::~TunLink()
{
    if (m_routed)
        TunRoutes::remove(m_config);
}

} // namespace tavrine::tun
