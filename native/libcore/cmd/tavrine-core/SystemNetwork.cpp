#include "SystemNetwork.h"

namespace tavrine::core {

namespace {

// Without a TUN of the engine's own there is no system DNS to point at it
// and no route that could loop: configurations pass as they are.
class PassThroughNetwork : public SystemNetwork {
public:
    std::string addLoopGuard(const std::string &config, std::string &out) override
    {
        out = config;
        return {};
    }
    std::string applyDns(const std::string &) override { return {}; }
    void restoreDns() override { }
};

} // namespace

std::unique_ptr<SystemNetwork> makeSystemNetwork()
{
    return std::make_unique<PassThroughNetwork>();
}

} // namespace tavrine::core
