// The forwarder's one event loop: epoll over the TUN and every session's
// sockets, a wake-up for stopping it from another thread, and a time-out
// chosen before each wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tavrine::tun {

class EventLoop {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void onEvents(uint32_t events) = 0;
    };

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    bool ok() const { return m_epoll >= 0 && m_wake >= 0; }

    bool add(int fd, uint32_t events, Handler *handler);
    bool modify(int fd, uint32_t events, Handler *handler);
    void remove(int fd);

    // Runs until stop(); before each wait, idle() runs and returns how
    // long the loop may sleep at most.
    void run(const std::function<std::chrono::milliseconds()> &idle);
    // From any thread.
    void stop();

private:
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping {false};
};

} // namespace tavrine::tun
