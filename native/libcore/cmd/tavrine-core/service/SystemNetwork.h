// What the system service does to the machine's own network around a
// tunnel: the loop guard that keeps the machine's own addresses out of the
// tunnel (added to the configuration before the engine starts), the system
// DNS pointed at the engine's TUN once the engine runs, and that DNS given
// back whenever the tunnel stops. A child core does none of this.
#pragma once

#include "base/Json.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// resolvectl, or a stand-in for it in tests.
struct DnsTool {
    // The tool's path; empty without systemd-resolved.
    std::function<std::string()> find;
    // Runs the tool; an empty text on success, else why it failed, with
    // its standard output and error in output.
    std::function<std::string(const std::string &path, const std::vector<std::string> &args, std::string &output)> run;
    // Whether an interface is a TUN interface.
    std::function<bool(const std::string &name)> isTun;
};
DnsTool systemDnsTool();

std::set<std::string> tunNames(const Json &config);
// The machine's own addresses outside the configuration's TUN interfaces.
std::vector<std::string> localAddresses(const Json &config);
std::string withLoopGuard(const std::string &config, const std::vector<std::string> &addresses);
// The first TUN inbound's interface and DNS server; both empty without.
std::pair<std::string, std::string> tunDNS(const Json &config);

// The loop guard and the system DNS through systemd-resolved. The changed
// interface is also written to markerFile, so a service that was killed
// gives the DNS back when it starts again.
class ResolvedNetwork : public SystemNetwork {
public:
    ResolvedNetwork(DnsTool tool, std::string markerFile,
                    std::function<std::vector<std::string>(const Json &)> addresses = localAddresses);
    std::string addLoopGuard(const std::string &config, std::string &out) override;
    std::string applyDns(const std::string &config) override;
    void restoreDns() override;

private:
    void revert(const std::string &name);
    DnsTool m_tool;
    std::string m_marker;
    std::function<std::vector<std::string>(const Json &)> m_addresses;
    std::mutex m_mutex;
    std::string m_dnsInterface;
};

// The machine's network as the system service changes it; stateDir holds
// the marker of a changed DNS.
std::unique_ptr<SystemNetwork> makeSystemNetwork(const std::string &stateDir);

} // namespace tavrine::core
