// Loopback ports for tests: free ones to listen on and one that refuses.
// Plain POSIX, for the core's tests and the desktop's alike.
#pragma once

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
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

// A TCP port on 127.0.0.1 that nothing listens on now and that no earlier
// call in this process gave: the kernel picks at random and may offer one
// port twice in a row, and a test that asks for two ports needs two. 0 when
// none is found.
inline int freePort()
{
    static std::mutex mutex;
    static std::set<int> given;
    const std::lock_guard lock(mutex);
    // Probes stay bound until the end, so the kernel offers another port
    // each time.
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
    {
    }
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
