#include "engine/PortClash.h"

namespace tavrine::engine {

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
