/*
 * Takes a start's ports as a full set or not at all, and reruns the start while it reports a
 * clash, up to the limit.
 */
#include "engine/PortClash.h"

namespace tavrine::engine {

std::vector<int> chooseOwnPorts(const FreePorts &freePorts, size_t count)
{
    std::vector<int> ports = freePorts(count);
    if (ports.size() != count)
        ports.clear();
    return ports;
}

std::string retryOnPortClash(const std::function<PortTry()> &once)
{
    PortTry last;
    for (int attempt = 0; attempt < kPortClashAttempts; ++attempt) {
        last = once();
        if (!last.clashed)
            break;
    }
    return last.error;
}

} // namespace tavrine::engine
