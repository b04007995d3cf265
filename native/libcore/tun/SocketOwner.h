// Who is behind a local TCP connection, for rules by program: the socket's
// owner (uid and inode) from the kernel's socket diagnostics, asked once by
// its exact addresses; the process holding that inode, looked for among
// candidates only (a scan of every process's descriptors costs milliseconds
// per flow, one candidate's tens of microseconds); and that process's
// program.
#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrine::tun {

struct SocketId {
    unsigned uid = 0;
    unsigned long inode = 0;
};

// One netlink socket of the socket diagnostics, held for many questions.
class SocketDiagnostics {
public:
    SocketDiagnostics();
    ~SocketDiagnostics();
    SocketDiagnostics(const SocketDiagnostics &) = delete;
    SocketDiagnostics &operator=(const SocketDiagnostics &) = delete;
    bool ok() const { return m_fd >= 0; }

    // The TCP socket whose own address is local and whose peer is remote
    // (both IPv4 or both IPv6); none when the kernel knows no such socket.
    std::optional<SocketId> tcpOwner(const sockaddr_storage &local, const sockaddr_storage &remote) const;
    // The UDP socket that sent from local to remote, connected or not.
    std::optional<SocketId> udpOwner(const sockaddr_storage &local, const sockaddr_storage &remote) const;

private:
    std::optional<SocketId> ask(int protocol, const sockaddr_storage &source, const sockaddr_storage &peer) const;
    int m_fd = -1;
};

// The first of candidates holding "socket:[inode]", -1 when none does.
pid_t holderOf(unsigned long inode, const std::vector<pid_t> &candidates);

// The program a process runs (/proc/<pid>/exe), empty when it has gone.
std::string programOf(pid_t pid);

} // namespace tavrine::tun
