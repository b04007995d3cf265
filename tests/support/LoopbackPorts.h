// Loopback ports for tests: free ones to listen on and one that refuses.
// Plain POSIX, for the core's tests and the desktop's alike.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrine::test {

// Binds fd (TCP or UDP, IPv4) to 127.0.0.1 on a port the kernel picks; that
// port, or 0 when it can't.
inline int bindLoopback(int fd)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// The range the kernel picks ports from for outgoing connections and binds
// to port 0. A port found free inside it can be taken by any connection on
// the machine before the test's listener binds it, and under parallel tests
// it is.
inline std::pair<int, int> ephemeralPorts()
{
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return {low, high};
}

// Whether port on 127.0.0.1 is free for both TCP and UDP now.
inline bool loopbackPortFree(int port)
{
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!bound)
            return false;
    }
    return true;
}

// A port on 127.0.0.1, free for TCP and UDP now, outside the kernel's own
// range (so only another test choosing at random could take it before the
// caller binds it) and not given before in this process: a test that asks
// for two ports needs two. 0 when none is found.
inline int freePort()
{
    static std::mutex mutex;
    static std::set<int> given;
    static std::mt19937 random(std::random_device {}() ^ static_cast<unsigned>(::getpid()));
    const std::lock_guard lock(mutex);
    const auto [low, high] = ephemeralPorts();
    constexpr int kFirst = 10000;
    constexpr int kLast = 65535;
    const int below = std::max(0, low - kFirst);
    const int above = std::max(0, kLast - high);
    if (below + above > 0) {
        std::uniform_int_distribution<int> pick(0, below + above - 1);
        for (int tries = 0; tries < 512; ++tries) {
            const int n = pick(random);
            const int port = n < below ? kFirst + n : high + 1 + (n - below);
            if (!given.count(port) && loopbackPortFree(port)) {
                given.insert(port);
                return port;
            }
        }
    }
    // The kernel's range covers everything: one it picks.
    std::vector<int> held;
    int found = 0;
    for (int probes = 0; probes < 256 && found == 0; ++probes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        held.push_back(fd);
        const int port = bindLoopback(fd);
        if (port == 0)
            break;
        if (given.insert(port).second)
            found = port;
    }
    for (const int fd : held)
        ::close(fd);
    return found;
}

// A loopback port that refuses connections while the object lives: bound,
// never listening, so no other program can take it and no connection to it
// can land on itself (as one to a port merely found free can).
class RefusingPort {
public:
    RefusingPort()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , m_port(bindLoopback(m_fd))
    { }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port;
};

} // namespace tavrine::test
