// Balancer failover: a watcher beside a running engine with balancers. While
// traffic flows it probes the servers each balancer uses, forces a balancer
// whose server fails two checks in a row onto the fastest answering server
// of its group, and hands the choice back to the balancer's own strategy
// once that answers again.
#pragma once

#include "engine/EngineInstance.h"
#include "base/Json.h"
#include "base/PublicEndpoints.h"
#include "api/RoutingClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrine::delay {

struct BalancerInfo {
    std::string tag;
    std::vector<std::string> selectors;
    bool operator==(const BalancerInfo &) const = default;
};

// The balancers with a tag and a selector list, and the URL their servers
// are probed at. The tree's form has its own name: a literal would fit both.
std::vector<BalancerInfo> failoverTargetsOf(const Json &config, std::string &probeUrl);
std::vector<BalancerInfo> failoverTargets(const std::string &config, std::string &probeUrl);

// The tags of the outbounds the selectors pick (a selector picks every tag
// it is a prefix of), in outbound order, each once.
std::vector<std::string> selectOutbounds(const std::vector<std::string> &selectors,
                                         const std::vector<std::string> &outboundTags);

// Every outbound a watcher of the configuration may probe, given the tags of
// the outbounds the engine runs.
std::vector<std::string> failoverOutbounds(const Json &config, const std::vector<std::string> &outboundTags);
std::vector<std::string> failoverOutbounds(const std::string &config, const std::vector<std::string> &outboundTags);

struct FailoverTuning {
    std::chrono::milliseconds interval {15000};
    std::chrono::milliseconds probeTimeout {5000};
    std::string fallbackUrl = kFallbackProbeUrl;
    // Where its lines go; when not set, the engine's error log as a
    // warning: the file errorLog names, or standard error without one.
    std::function<void(const std::string &)> log;
    std::string errorLog;
};

class Failover {
public:
    // None when the configuration has no balancer to watch or the instance
    // can't be steered (no routing API, no probe accounts); why says which.
    // outboundTags: the outbounds the engine runs, in order.
    static std::unique_ptr<Failover> start(engine::Instance &instance, const Json &config,
                                           const std::vector<std::string> &outboundTags, const FailoverTuning &tuning,
                                           std::string &why);
    static std::unique_ptr<Failover> start(engine::Instance &instance, const std::string &config,
                                           const std::vector<std::string> &outboundTags, const FailoverTuning &tuning,
                                           std::string &why);
    ~Failover();
    Failover(const Failover &) = delete;
    Failover &operator=(const Failover &) = delete;

    // Cancels running probes and waits until the watcher has ended.
    void stop();

    // Checks made so far (the traffic gate's skipped ticks not counted).
    int checks() const { return m_checksMade; }

private:
    struct State {
        int strikes = 0;
        int checks = 0;
    };
    Failover(engine::Instance &instance, std::vector<BalancerInfo> balancers, std::string probeUrl,
             std::vector<std::string> outboundTags, FailoverTuning tuning);
    void run();
    bool uplink(int64_t &sum);
    void check(const BalancerInfo &balancer, State &state);
    bool anyAlive(std::vector<std::string> tags);
    std::string fastest(const std::vector<std::string> &tags);
    long probe(const std::string &tag);
    bool waitTick();
    void log(const std::string &line);

    engine::Instance &m_instance;
    std::vector<BalancerInfo> m_balancers;
    std::string m_probeUrl;
    std::vector<std::string> m_outboundTags;
    FailoverTuning m_tuning;
    std::unique_ptr<api::RoutingClient> m_router;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_cancelled {false};
    std::atomic<int> m_checksMade {0};
    std::thread m_thread;
};

} // namespace tavrine::delay
