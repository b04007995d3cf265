/*
 * Waits on epoll and passes the events of each ready descriptor to the Handler stored with it. The
 * wake-up eventfd sits in the same set with a null pointer instead of a handler, which is how
 * run() tells it apart. Each round calls idle(), waits, then dispatches. stop() ends the rounds,
 * and since m_stopping is never cleared, a stopped loop does not run again.
 */
#include "EventLoop.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavrine::tun {

EventLoop::EventLoop()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    }
}

EventLoop::~EventLoop()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool EventLoop::add(int fd, uint32_t events, Handler *handler)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.ptr = handler;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::modify(int fd, uint32_t events, Handler *handler)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.ptr = handler;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::remove(int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::run(const std::function<std::chrono::milliseconds()> &idle)
{
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    while (!m_stopping.load()) {
        const auto wait = idle();
        const int n = ::epoll_wait(m_epoll, events, kBatch, static_cast<int>(wait.count()));
        // An interrupted wait leaves n at -1, so nothing is dispatched and the next round asks
        // idle() anew.
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && !m_stopping.load(); ++i) {
            auto *h = static_cast<Handler *>(events[i].data.ptr);
            if (h)
                h->onEvents(events[i].events);
        }
    }
}

void EventLoop::stop()
{
    // The flag comes first, so a loop woken by the write already sees it.
    m_stopping.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

} // namespace tavrine::tun
