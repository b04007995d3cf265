// The engine host: the one owner of the running proxy engine. It starts an
// engine from a configuration text through the configuration chain, keeps
// at most one running, reads its traffic counters, checks configurations
// and builds short-lived instances of their own.
#pragma once

#include "engine/Engine.h"
#include "engine/EngineInstance.h"
#include "delay/Failover.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrine::delay {

class EngineHost {
public:
    // The TUN of the engines it starts writes its changes to the system
    // down in changes; none writes nothing down.
    explicit EngineHost(std::shared_ptr<tun::SystemChanges> changes = nullptr);
    ~EngineHost();

    // Replaces the running engine; on failure nothing runs.
    std::string start(const std::string &config);
    // The same for a configuration already read as an object.
    std::string start(Json config);
    // Closes the running engine; nothing running is no error.
    std::string stop();
    bool isRunning();

    // Bytes through tun-in and through one outbound since the engine
    // started; 0 when nothing runs or the counter doesn't exist.
    int64_t uplinkTotal();
    int64_t downlinkTotal();
    int64_t outboundTotal(const std::string &tag);

    // All of the above read at once, as the stats method needs them;
    // running is false as well when the engine process has died.
    struct Totals {
        bool running = false;
        int64_t uplink = 0;
        int64_t downlink = 0;
        std::map<std::string, int64_t> outbounds;
    };
    Totals totals(const std::vector<std::string> &tags);

    // Builds an instance without starting it; leaves nothing behind. The
    // owner (the uid that asked) takes its fair turn among the checks.
    std::string checkConfig(const std::string &config, uint32_t owner = 0);

    // An instance outside the host's state; its caller closes it.
    std::unique_ptr<engine::Instance> startTemporary(const std::string &config, std::string &error);

    // A TCP connection to address routed as if it came in through tun-in.
    static Fd dialThrough(engine::Instance &instance, const std::string &network, const std::string &address,
                          std::string &error);

    // The running engine's process id, 0 when none (for the CPU watch).
    pid_t enginePid();

    // What the running engine does to the sockets of its own direct
    // connections, for direct connections of ours that must take the same
    // way (a copy, to be applied outside the engine's lock).
    std::vector<std::function<void(int fd)>> directSocketControls();

    // Answered and failed address lookups of the dns outbounds of every
    // engine instance in the process; reset by a successful start only.
    static inline std::atomic<int64_t> dnsAnswered {0};
    static inline std::atomic<int64_t> dnsFailed {0};

    // The balancer watcher's pace and log, for engines started from now on.
    void setFailoverTuning(FailoverTuning tuning);
    // Whether the running engine has a balancer watcher.
    bool hasFailover();

private:
    struct Connection {
        std::unique_ptr<engine::Instance> instance;
        std::unique_ptr<Failover> failover; // stopped before the instance closes
        ~Connection();
    };
    // Reads counters of the running engine; caller holds m_mutex.
    std::map<std::string, int64_t> readCounters();

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
    FailoverTuning m_failoverTuning;
    std::shared_ptr<tun::SystemChanges> m_changes;
};

} // namespace tavrine::delay
