/*
 * Connects, reads, writes and accepts on sockets, picks free loopback ports and works out which
 * process listens on a port. The ownership check matches two lists of socket inodes: those
 * listening on the wanted ports, taken from the kernel's diagnostics or else from /proc, and those
 * among the process's open descriptors. readyListeners builds on it and falls back to a trial
 * connection through connectTcp where /proc is closed to us. Handing out ports is the one part
 * with state shared between calls: a list of recent ports behind a mutex.
 */
#include "base/Net.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

// Closes what is held before taking fd, so fd must not be the descriptor already held. The default
// of -1 leaves the object empty.
void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// Ports handed out lately. The engine binds them a while later, and with port
// sharing on: the kernel would hand the same port to a second start in the
// meantime, and both engines would then listen on it side by side.
class RecentPorts {
public:
    // Forgets expired entries, then looks for port among the rest. add() appends with a steady
    // clock, so the oldest entry is at the front and the loop can stop at the first one still
    // young enough. There is no lock here: calls rely on the mutex in freeLoopbackPorts.
    bool taken(int port)
    {
        const auto now = std::chrono::steady_clock::now();
        while (!m_ports.empty() && now - m_ports.front().second > kKept)
            m_ports.pop_front();
        return std::any_of(m_ports.begin(), m_ports.end(), [port](const auto &p) { return p.first == port; });
    }
    void add(int port) { m_ports.emplace_back(port, std::chrono::steady_clock::now()); }

private:
    static constexpr std::chrono::seconds kKept {60};
    std::deque<std::pair<int, std::chrono::steady_clock::time_point>> m_ports;
};

} // namespace

int freeLoopbackPort()
{
    const std::vector<int> ports = freeLoopbackPorts(1);
    return ports.empty() ? -1 : ports.front();
}

// All or nothing: a failed probe returns an empty list and records no port. Each pass binds a
// socket to port 0, so the kernel picks the port, and getsockname reads back which one it was.
std::vector<int> freeLoopbackPorts(size_t n)
{
    static std::mutex mutex;
    static RecentPorts recent;
    const std::lock_guard lock(mutex);
    // Every probe stays bound until the end, so the kernel offers another
    // port each time.
    std::vector<Fd> held;
    std::vector<int> ports;
    for (int probes = 0; ports.size() < n; ++probes) {
        Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Recently used ports cost a probe too, so 256 bounds the loop; with n above 256 the
        // result is always empty.
        if (probes >= 256 || !s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return {};
        const int port = ntohs(a.sin_port);
        if (!recent.taken(port))
            ports.push_back(port);
        // A refused port is held as well, or the kernel might offer it again on the next pass.
        held.push_back(std::move(s));
    }
    for (const int port : ports)
        recent.add(port);
    return ports;
}

// Dials without blocking so that poll can apply the timeout, then returns a blocking socket. On
// the error paths the local Fd closes the socket.
Fd connectTcp(const std::string &host, int port, std::chrono::milliseconds timeout, std::string &error)
{
    sockaddr_storage ss {};
    socklen_t len = 0;
    int family = AF_INET;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        error = "not an IP address: " + host;
        return {};
    }
    Fd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        if (errno != EINPROGRESS) {
            error = std::string("connect: ") + std::strerror(errno);
            return {};
        }
        pollfd p {s.get(), POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            error = "connect: timed out";
            return {};
        }
        // A refused connection wakes poll just like a completed one; SO_ERROR tells them apart,
        // with 0 for success.
        int soErr = 0;
        socklen_t l = sizeof soErr;
        ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soErr, &l);
        if (r < 0 || soErr != 0) {
            error = std::string("connect: ") + std::strerror(r < 0 ? errno : soErr);
            return {};
        }
    }
    // readExact and writeAll expect a blocking descriptor: without this, an empty receive buffer
    // would make a read fail at once.
    const int flags = ::fcntl(s.get(), F_GETFL);
    ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool loopbackPortAnswers(int port)
{
    std::string error;
    // The temporary Fd closes the connection at the end of this statement, so the listener sees a
    // client that leaves without sending anything.
    return connectTcp("127.0.0.1", port, std::chrono::milliseconds(200), error).valid();
}

namespace {

// Whether a /proc entry failed for want of the right to read it; a process
// that is gone or ended (not yet reaped) has no tables at all.
bool deniedAccess()
{
    // Reads errno, so it has to follow the failed call with nothing in between that could change
    // it.
    return errno == EACCES || errno == EPERM;
}

// Inodes of the listening TCP sockets on each of ports (by index) in one of
// /proc/<pid>/net's tables; false when the table can't be read.
bool listeningInodes(const std::string &table, const std::vector<int> &ports,
                     std::vector<std::vector<unsigned long>> &inodes)
{
    FILE *f = std::fopen(table.c_str(), "re");
    if (!f)
        return false;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, f)) {
        if (std::exchange(header, false))
            continue;
        // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when
        // retrnsmt uid timeout inode"; addresses are hex "ADDR:PORT".
        char local[64], state[8];
        unsigned long inode = 0;
        // Rows that don't yield all three fields are skipped. With "0100007F:1F90" in local, the
        // part after the colon is hex for port 8080.
        if (std::sscanf(line, "%*s %63s %*s %7s %*s %*s %*s %*s %*s %lu", local, state, &inode) != 3)
            continue;
        const char *colon = std::strrchr(local, ':');
        // 0A is the listening state; the address before the colon is ignored, so a listener on any
        // local address counts.
        if (!colon || std::strcmp(state, "0A") != 0)
            continue;
        // The first match wins: a port given twice gets its inodes under the first index alone, so
        // callers should pass distinct ports.
        const auto at = std::find(ports.begin(), ports.end(), std::strtol(colon + 1, nullptr, 16));
        if (at != ports.end())
            inodes[static_cast<size_t>(at - ports.begin())].push_back(inode);
    }
    std::fclose(f);
    return true;
}

// The same from the kernel's socket diagnostics, for this process's own
// network namespace: it walks only the listening sockets, where the tables
// under /proc walk every connection of the namespace (milliseconds on a busy
// machine). False when the kernel can't answer.
bool listeningInodesDiag(int family, const std::vector<int> &ports, std::vector<std::vector<unsigned long>> &inodes)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = static_cast<uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == sizeof ask;
    alignas(nlmsghdr) char buf[16384];
    for (bool done = !ok; !done;) {
        // The dump may span several datagrams, each with several messages, so reading goes on
        // until NLMSG_DONE. An error midway leaves part of the inodes in place; portListeners
        // clears them before it turns to /proc.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                done = true;
                break;
            }
            const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            const auto at = std::find(ports.begin(), ports.end(), ntohs(m->id.idiag_sport));
            if (at != ports.end())
                inodes[static_cast<size_t>(at - ports.begin())].push_back(m->idiag_inode);
        }
    }
    ::close(fd);
    return ok;
}

// Whether pid lives in this process's network namespace.
bool sameNetwork(const std::string &proc)
{
    // Both paths name the same namespace when inode and device agree. A stat that fails counts as
    // another namespace, which sends portListeners to the /proc tables.
    struct stat mine {}, theirs {};
    return ::stat("/proc/self/ns/net", &mine) == 0 && ::stat((proc + "/ns/net").c_str(), &theirs) == 0
        && mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev;
}

// The socket inodes among pid's open descriptors; false when they can't be
// read.
bool socketInodes(const std::string &proc, std::vector<unsigned long> &out)
{
    DIR *dir = ::opendir((proc + "/fd").c_str());
    if (!dir)
        return false;
    while (const dirent *e = ::readdir(dir)) {
        char target[64];
        const std::string link = proc + "/fd/" + e->d_name;
        // readlink adds no terminator, hence the spare byte. Entries that aren't links, such as
        // "." and "..", and descriptors closed meanwhile fail here and are skipped.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            out.push_back(inode);
    }
    ::closedir(dir);
    return true;
}

} // namespace

std::vector<PortListeners> portListeners(int pid, const std::vector<int> &ports)
{
    // One reading of the tables and the descriptors for every port: a start
    // waits on many ports, many times over.
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::vector<unsigned long>> inodes(ports.size());
    std::vector<PortListeners> out(ports.size(), PortListeners::NotPid);
    // The diagnostics see just our own namespace, so a process in another one goes straight to
    // /proc. Both families must answer, or an IPv6 listener could be missed.
    const bool diag = sameNetwork(proc) && listeningInodesDiag(AF_INET, ports, inodes)
        && listeningInodesDiag(AF_INET6, ports, inodes);
    if (!diag) {
        inodes.assign(ports.size(), {});
        if (!listeningInodes(proc + "/net/tcp", ports, inodes)) {
            if (deniedAccess())
                out.assign(ports.size(), PortListeners::Unreadable);
            return out;
        }
        // The result is ignored: a kernel without IPv6 has no such table, and the IPv4 inodes
        // still stand.
        listeningInodes(proc + "/net/tcp6", ports, inodes);
    }
    if (std::all_of(inodes.begin(), inodes.end(), [](const auto &i) { return i.empty(); }))
        return out;
    std::vector<unsigned long> own;
    if (!socketInodes(proc, own)) {
        if (deniedAccess())
            out.assign(ports.size(), PortListeners::Unreadable);
        return out;
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        const auto mine = std::count_if(inodes[i].begin(), inodes[i].end(), [&own](unsigned long inode) {
            return std::find(own.begin(), own.end(), inode) != own.end();
        });
        // With two listeners on a port, one match gives Shared, two give OnlyPid and none leaves
        // NotPid.
        if (mine > 0)
            out[i] = static_cast<size_t>(mine) == inodes[i].size() ? PortListeners::OnlyPid : PortListeners::Shared;
    }
    return out;
}

PortListeners portListeners(int pid, int port)
{
    return portListeners(pid, std::vector<int> {port}).front();
}

std::vector<PortListeners> readyListeners(int pid, const std::vector<int> &ports)
{
    std::vector<PortListeners> out = portListeners(pid, ports);
    // Just the unreadable entries cost a connection, each waiting up to 200 ms, and none stays
    // Unreadable. A port that answers is credited to pid, whoever holds it.
    for (size_t i = 0; i < ports.size(); ++i)
        if (out[i] == PortListeners::Unreadable)
            out[i] = loopbackPortAnswers(ports[i]) ? PortListeners::OnlyPid : PortListeners::NotPid;
    return out;
}

PortListeners readyListeners(int pid, int port)
{
    return readyListeners(pid, std::vector<int> {port}).front();
}

bool splitHostPort(std::string_view text, std::string &host, int &port)
{
    std::string_view h, p;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:80" close is 4, the host is "::1" and the port text starts at 6.
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        // A bare IPv6 address is ambiguous: "::1:80" could be all address, so it needs brackets.
        if (h.find(':') != std::string_view::npos)
            return false;
    }
    // Five digits at most keep value under 100000, so the sum below can't overflow an int.
    if (p.empty() || p.size() > 5)
        return false;
    int value = 0;
    for (char c : p) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    // Written once everything has passed, so a refusal leaves both outputs as they were. An empty
    // host, as in ":80", is accepted.
    host = std::string(h);
    port = value;
    return true;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process. Descriptors that aren't sockets, such as pipes, fail with ENOTSOCK and
        // go through write().
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd, data.data(), data.size());
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data.remove_prefix(static_cast<size_t>(w));
            continue;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool readExact(int fd, void *buffer, size_t size)
{
    auto *p = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is end of input. Whatever arrived before it stays in buffer, but the caller can't tell
        // how much that was.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int acceptWithin(int listener, std::chrono::milliseconds limit)
{
    pollfd p {listener, POLLIN, 0};
    // A timeout, an interrupted wait and a failed accept all give -1, so a caller can't tell them
    // apart. A negative limit makes poll wait without end.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace tavrine
