// What the forwarder's sessions share on its one thread: the configuration,
// the event loop, the TUN, the SOCKS server each flow goes to, the lwIP glue, the byte counters and the table of
// live sessions (a session that ends is freed only after the current batch
// of events, which may still name it).
#pragma once

#include "EventLoop.h"
#include "ForwarderConfig.h"
#include "ProgramRouter.h"
#include "SocksHandshake.h"
#include "TunDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrine::tun {

class Stack;
class UdpFlow;

class Session : public EventLoop::Handler {
public:
    // Ends the session at once (the forwarder stops).
    virtual void abort() = 0;
    bool ended() const { return m_ended; }

protected:
    bool m_ended = false;
};

using Clock = std::chrono::steady_clock;

struct Context {
    Context(const ForwarderConfig &c, TunDevice &t)
        : config(c)
        , tun(t)
        , programs(config)
    { }

    const ForwarderConfig config;
    TunDevice &tun;
    ProgramRouter programs;
    EventLoop loop;
    Stack *stack = nullptr;
    // TCP segments of up to this size go to the TUN in one write.
    uint16_t bigSegment = 0;

    std::atomic<int64_t> up {0};
    std::atomic<int64_t> down {0};
    std::atomic<int64_t> tcpSessions {0};
    std::atomic<int64_t> udpFlows {0};

    // One scratch buffer for every read on this thread.
    static constexpr size_t kScratch = 256 * 1024;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kScratch);

    std::unordered_map<Session *, std::unique_ptr<Session>> sessions;
    std::vector<std::unique_ptr<Session>> retired;
    std::map<std::string, UdpFlow *> flows; // by source and destination

    void adopt(std::unique_ptr<Session> session)
    {
        Session *raw = session.get();
        sessions.emplace(raw, std::move(session));
    }
    void retire(Session *session)
    {
        auto it = sessions.find(session);
        if (it == sessions.end())
            return;
        retired.push_back(std::move(it->second));
        sessions.erase(it);
    }
};

// A non-blocking TCP socket connecting to the loopback SOCKS server; -1
// when it can't be made.
int connectLoopback(int port);

} // namespace tavrine::tun
