// What the system service does to the machine's own network around a
// tunnel: the loop guard that keeps the machine's own addresses out of the
// tunnel (added to the configuration before the engine starts), the system
// DNS pointed at the engine's TUN once the engine runs, and that DNS given
// back whenever the tunnel stops. A child core does none of this.
#pragma once

#include <memory>
#include <string>

namespace tavrine::core {

class SystemNetwork {
public:
    virtual ~SystemNetwork() = default;
    // The configuration with the loop guard added; an error stops start.
    virtual std::string addLoopGuard(const std::string &config, std::string &out) = 0;
    // Points the system DNS at the engine's own TUN when the configuration
    // has one; an error stops the tunnel again.
    virtual std::string applyDns(const std::string &config) = 0;
    // Gives back the DNS that applyDns changed; safe to run twice, also in
    // parallel, and when nothing was changed.
    virtual void restoreDns() = 0;
};

// The machine's network as the system service changes it.
std::unique_ptr<SystemNetwork> makeSystemNetwork();

} // namespace tavrine::core
