// One engine instance that measures many configurations side by side, so a
// delay measurement doesn't wait for an engine to start. Each measurement
// leases a slot: a loopback SOCKS inbound with an account of its own that
// routing sends to the slot's outbound, which is added through the engine's
// handler API for the time of the lease. The instance starts on first use
// and ends after a while without leases.
#pragma once

#include "base/Json.h"
#include "base/Net.h"
#include "engine/PortClash.h"
#include "base/Socks5.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrine::delay {

class DelayPool {
public:
    struct Options {
        int slots = 64;
        std::chrono::milliseconds idle {60000};
        // Asked once per try for the API's port and the slots'; tests hand
        // in one whose ports another program takes before they are bound.
        engine::FreePorts freePorts = freeLoopbackPorts;
    };

    struct Generation;

    // A slot whose outbounds are in place; giving it back removes them.
    class Lease {
    public:
        ~Lease();
        const SocksAccount &account() const { return m_account; }

    private:
        friend class DelayPool;
        DelayPool *m_pool = nullptr;
        std::shared_ptr<Generation> m_generation;
        int m_slot = -1;
        SocksAccount m_account;
        std::vector<std::string> m_tags;
    };

    explicit DelayPool(Options options);
    ~DelayPool();
    DelayPool(const DelayPool &) = delete;
    DelayPool &operator=(const DelayPool &) = delete;

    // Puts the outbounds into a free slot (waiting for one when all are
    // leased); traffic of the slot goes to outbounds[target]. Their tags and
    // the tags their proxySettings name are the slot's own in the engine.
    std::string lease(const Json &outbounds, size_t target, std::unique_ptr<Lease> &out);

    // Whether the pool's instance runs (for tests and the benchmark).
    bool running();

private:
    std::string startGeneration(std::shared_ptr<Generation> &out);
    engine::PortTry tryStartGeneration(std::shared_ptr<Generation> &out);
    void release(Lease &lease);
    void reap();

    Options m_options;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<Generation> m_generation;
    bool m_starting = false;
    bool m_stop = false;
    int m_leased = 0;
    std::chrono::steady_clock::time_point m_lastUse;
    std::thread m_reaper;
};

} // namespace tavrine::delay
