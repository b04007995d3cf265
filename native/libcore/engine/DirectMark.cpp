/*
 * Takes the mark from the forwarder's default configuration, so both use one value, and writes it
 * into the outbounds' socket options.
 */
#include "engine/DirectMark.h"

#include "tun/ForwarderConfig.h"
#include "base/Net.h"
#include "base/Text.h"

#include <sys/socket.h>

namespace tavrine::engine {

uint32_t directMark()
{
    return tun::ForwarderConfig().mark;
}

bool canMarkSockets()
{
    // Rights don't change while the core runs.
    static const bool can = [] {
        // Setting the mark on a throwaway socket is the test; nothing is sent. The first call's
        // answer, a failed socket included, serves all later calls.
        const Fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const uint32_t mark = directMark();
        return probe.valid() && ::setsockopt(probe.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
    }();
    return can;
}

void markOutbound(Json &outbound, uint32_t mark)
{
    if (!outbound.is_object() || textOf(outbound, "protocol") == "blackhole")
        return;
    // Replaces a mark the outbound already had.
    objectAt(objectAt(outbound, "streamSettings"), "sockopt")["mark"] = mark;
}

void markOutbounds(Json &config, uint32_t mark)
{
    const auto it = config.find("outbounds");
    if (it == config.end() || !it->is_array())
        return;
    for (auto &o : *it)
        markOutbound(o, mark);
}

} // namespace tavrine::engine
