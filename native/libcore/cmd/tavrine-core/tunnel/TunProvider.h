// The outside TUN provider process (sing-box or tun2proxy-bin, found next to
// the core program): started for a plan, counted as started on its ready
// line or after a while alive, restarted up to three times when it ends by
// itself, given up with the event "tunnelDied" on the fourth end, and
// stopped on every stop of the tunnel. One provider at a time.
#pragma once

#include "base/ChildProcess.h"
#include "cmd/tavrine-core/tunnel/ProviderRecord.h"
#include "cmd/tavrine-core/tunnel/TunPlan.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrine::core {

class TunProvider {
public:
    struct Hooks {
        std::function<bool()> engineRuns = [] { return false; };
        std::function<void(const std::string &kind, const std::string &detail)> pushEvent = [](auto &, auto &) {};
        std::function<void(const std::string &)> log = [](const std::string &) {};
        // Where the provider programs lie: the running core's folder.
        std::string programDir;
        // Where sing-box's configuration file is written.
        std::function<std::string()> scratchDir = [] { return std::string("/tmp"); };
        std::chrono::milliseconds readyLimit {6000};
        std::chrono::milliseconds restartDelay {1000};
        std::chrono::milliseconds interfacePause {500};
        // How long a restart waits for the dead provider's interface to go.
        std::chrono::milliseconds interfaceGoneLimit {10000};
        // How long a start waits for sing-box to match connections to
        // programs, when its rules route by program.
        std::chrono::milliseconds programMatchLimit {15000};
        // Where the running provider and its rules are written down for the
        // next run after a killed core; none writes nothing down.
        std::shared_ptr<tun::SystemChanges> changes;
    };

    explicit TunProvider(Hooks hooks);
    ~TunProvider();
    TunProvider(const TunProvider &) = delete;
    TunProvider &operator=(const TunProvider &) = delete;

    std::string start(const TunPlan &plan);
    void stop();
    std::optional<TunPlan> runningPlan();
    // The recorded process for the CPU watch; false when none.
    bool process(std::string &name, pid_t &pid, std::function<std::string()> &detail);

    // Ends a provider that a killed core left running and clears what it
    // leaves when killed (its rules, its mount, its file); for
    // providerLeftovers. One line per thing done, for the log.
    static std::vector<std::string> clearLeftovers(const ProviderRecord &provider);

    // "<name> isn't installed next to the core" when it is missing.
    static std::string helperExecutable(const std::string &folder, const std::string &name, std::string &error);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace tavrine::core
