// Small socket helpers of the core service: an owning descriptor, loopback
// ports and whole reads and writes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine {

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    { }
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept
        : m_fd(o.release())
    { }
    Fd &operator=(Fd &&o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on right now and that this
// process has not handed out in the last minute.
int freeLoopbackPort();
// n such ports, all different (each is held until all are found); empty
// when they can't be found.
std::vector<int> freeLoopbackPorts(size_t n);

// Connects to host:port (an IP literal) within timeout; an invalid Fd and an
// error on failure.
Fd connectTcp(const std::string &host, int port, std::chrono::milliseconds timeout, std::string &error);

// Whether something accepts TCP connections on 127.0.0.1:port.
bool loopbackPortAnswers(int port);

// Who listens for TCP on port (any local address), as process pid's own
// network namespace shows it. Unlike a connection that gets through, this
// tells a port pid holds from one another program took.
enum class PortListeners {
    Unreadable, // we may not read pid's tables
    NotPid, // pid holds no listener there (or has gone or ended)
    OnlyPid, // every listener there is pid's
    Shared, // pid's and another's side by side (both asked for port sharing)
};
PortListeners portListeners(int pid, int port);
std::vector<PortListeners> portListeners(int pid, const std::vector<int> &ports);
// The same, where tables we may not read count as pid's own listener once
// the port answers: what a start waits on.
PortListeners readyListeners(int pid, int port);
std::vector<PortListeners> readyListeners(int pid, const std::vector<int> &ports);

// Splits "host:port" or "[v6]:port". False when it doesn't split or the port
// is not 0-65535.
bool splitHostPort(std::string_view text, std::string &host, int &port);

bool writeAll(int fd, std::string_view data);
// Reads exactly size bytes; false on end of input or error.
bool readExact(int fd, void *buffer, size_t size);

// Waits up to limit for a connection on listener; the accepted descriptor
// (close-on-exec), or -1 when none came. Servers that loop on a stop flag
// call it so the flag is seen within the limit.
int acceptWithin(int listener, std::chrono::milliseconds limit);

} // namespace tavrine
