/*
 * Answers which program owns a flow in three steps that callers chain together. SocketDiagnostics
 * sends one netlink question for the flow's address pair and gets back a uid and an inode.
 * holderOf then looks through the descriptors of the candidate processes for that inode, and
 * programOf turns the pid it finds into a path. A step that finds nothing says so with an empty
 * optional, -1 or an empty string, not an exception.
 */
#include "SocketOwner.h"

#include <cstring>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrine::tun {

namespace {

// Port and address of a socket address into the diagnostics' form (both
// already in network order).
bool fill(const sockaddr_storage &address, __be16 &port, __be32 *ip)
{
    // The family decides how much of ip is written: one 32-bit word for IPv4, all four for IPv6.
    // The caller's message starts zeroed, so the other three words stay zero for IPv4.
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        port = in.sin_port;
        ip[0] = in.sin_addr.s_addr;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        port = in6.sin6_port;
        std::memcpy(ip, &in6.sin6_addr, sizeof in6.sin6_addr);
        return true;
    }
    return false;
}

} // namespace

SocketDiagnostics::SocketDiagnostics()
    : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
{
    // An answer that never comes must not hold a flow for long.
    const timeval limit {0, 200000};
    // Receiving gives up after 200000 microseconds, a fifth of a second, and ask() then reports no
    // owner.
    if (m_fd >= 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

SocketDiagnostics::~SocketDiagnostics()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<SocketId> SocketDiagnostics::tcpOwner(const sockaddr_storage &local,
                                                    const sockaddr_storage &remote) const
{
    return ask(IPPROTO_TCP, local, remote);
}

std::optional<SocketId> SocketDiagnostics::udpOwner(const sockaddr_storage &local,
                                                    const sockaddr_storage &remote) const
{
    // The kernel finds a UDP socket as it would deliver a datagram to it:
    // from the peer to the socket's own address, which also finds an
    // unconnected socket bound to any address.
    return ask(IPPROTO_UDP, remote, local);
}

// For UDP the two addresses arrive swapped, so local here holds the peer. The result is empty when
// the socket could not be opened, the families differ, the exchange fails or the kernel answers
// with anything but a socket.
std::optional<SocketId> SocketDiagnostics::ask(int protocol, const sockaddr_storage &local,
                                               const sockaddr_storage &remote) const
{
    if (m_fd < 0 || local.ss_family != remote.ss_family)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag the kernel looks up the one socket that matches the addresses, so a
    // single recv is enough.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(local.ss_family);
    message.request.sdiag_protocol = static_cast<__u8>(protocol);
    // All state bits are set, so the state of a connection does not narrow the question.
    message.request.idiag_states = ~0u;
    // The caller knows the addresses but not the kernel's cookie for the socket, so the cookie
    // check is switched off.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!fill(local, message.request.id.idiag_sport, message.request.id.idiag_src)
        || !fill(remote, message.request.id.idiag_dport, message.request.id.idiag_dst))
        return std::nullopt;
    if (::send(m_fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    const auto *reply = reinterpret_cast<const nlmsghdr *>(buffer);
    // An unknown socket comes back as a netlink error message, whose type differs from the one
    // asked for. The length test makes sure a whole inet_diag_msg is there before it is read.
    if (n < 0 || !NLMSG_OK(reply, static_cast<unsigned>(n)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY
        || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
    return SocketId {found->idiag_uid, found->idiag_inode};
}

pid_t holderOf(unsigned long inode, const std::vector<pid_t> &candidates)
{
    // Descriptor links of sockets read like this in /proc: inode 12345 gives "socket:[12345]", 14
    // characters.
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (const pid_t pid : candidates) {
        DIR *fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        // A candidate may have ended since the list was made, or its descriptors may not be
        // readable; the others are still tried.
        if (!fds)
            continue;
        bool found = false;
        // A match ends the loop through the condition instead of a return, so the directory is
        // closed on either path.
        while (dirent *fd = found ? nullptr : ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            char target[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target);
            // readlinkat writes no terminating zero, so length and bytes are compared. A target
            // cut off at 64 bytes can't match, since the wanted text is shorter than that.
            found = n == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0;
        }
        ::closedir(fds);
        if (found)
            return pid;
    }
    return -1;
}

std::string programOf(pid_t pid)
{
    char path[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
    // A result that fills the whole buffer may have been cut short, so it counts as no answer
    // rather than as a wrong path.
    return n > 0 && n < static_cast<ssize_t>(sizeof path) ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace tavrine::tun
