/*
 * Builds route-netlink messages by hand and exchanges them with the kernel over one socket.
 * Message lays out the header, the fixed struct and the attributes; request() numbers the result,
 * sends it and blocks until the acknowledgement with that number arrives. The add and delete
 * methods all go through request(), while hasRule() reads a multi-part dump with a loop of its
 * own. The socket and m_seq are shared without a lock, so calls on one object must not overlap.
 */
#include "Netlink.h"

#include <cerrno>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavrine::tun {

namespace {

// One message being built: header, fixed part and attributes.
class Message {
public:
    // Every message asks for an acknowledgement, because request() returns only on a reply that
    // carries one or on a socket error.
    Message(uint16_t type, uint16_t flags, const void *fixed, size_t fixedSize)
    {
        m_buf.resize(NLMSG_SPACE(fixedSize));
        auto *h = header();
        h->nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(fixedSize));
        h->nlmsg_type = type;
        h->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        std::memcpy(NLMSG_DATA(h), fixed, fixedSize);
    }
    // Appends one attribute at the next aligned offset and grows nlmsg_len to cover it. An IPv4
    // address message starts at 24 bytes (16 of header, 8 of ifaddrmsg); each 4-byte address adds
    // 8, giving 32 and then 40.
    void attr(uint16_t type, const void *data, size_t size)
    {
        const size_t at = NLMSG_ALIGN(header()->nlmsg_len);
        m_buf.resize(at + RTA_SPACE(size));
        auto *rta = reinterpret_cast<rtattr *>(m_buf.data() + at);
        rta->rta_type = type;
        rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(rta), data, size);
        // header() is called again because the resize may have moved the buffer.
        header()->nlmsg_len = static_cast<uint32_t>(at + RTA_SPACE(size));
    }
    void attr32(uint16_t type, uint32_t value) { attr(type, &value, sizeof value); }
    nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(m_buf.data()); }
    size_t size() { return header()->nlmsg_len; }

private:
    std::vector<char> m_buf;
};

size_t addressSize(bool v6)
{
    return v6 ? 16 : 4;
}

} // namespace

Netlink::Netlink()
{
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0)
        return;
    // nl_pid stays 0, which lets the kernel choose the socket's port id.
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(m_fd);
        // Makes ok() false and keeps the destructor from closing the descriptor a second time.
        m_fd = -1;
    }
}

Netlink::~Netlink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Stamps the next sequence number into the caller's message, so message must be writable and begin
// with its nlmsghdr. Returns an empty string on success.
std::string Netlink::request(void *message, size_t size)
{
    if (m_fd < 0)
        return "netlink: no socket";
    auto *h = static_cast<nlmsghdr *>(message);
    h->nlmsg_seq = ++m_seq;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, message, size, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return std::string("netlink: ") + std::strerror(errno);
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::string("netlink: ") + std::strerror(errno);
        }
        for (auto *r = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(r, static_cast<unsigned>(n)); r = NLMSG_NEXT(r, n)) {
            // Replies to an earlier exchange carry another number and are passed over.
            if (r->nlmsg_seq != m_seq || r->nlmsg_type != NLMSG_ERROR)
                continue;
            const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(r));
            // An acknowledgement is an NLMSG_ERROR message whose error is 0; a failure holds the
            // negated errno.
            if (e->error == 0)
                return {};
            return std::string("netlink: ") + std::strerror(-e->error);
        }
    }
}

std::string Netlink::addAddress(int ifindex, const Prefix &address)
{
    ifaddrmsg ifa {};
    ifa.ifa_family = address.v6 ? AF_INET6 : AF_INET;
    ifa.ifa_prefixlen = static_cast<unsigned char>(address.length);
    ifa.ifa_index = static_cast<unsigned>(ifindex);
    // No duplicate detection: the address is usable at once.
    ifa.ifa_flags = address.v6 ? IFA_F_NODAD : 0;
    // With NLM_F_REPLACE an address that is already there is no error.
    Message m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, &ifa, sizeof ifa);
    m.attr(IFA_LOCAL, address.bytes, addressSize(address.v6));
    m.attr(IFA_ADDRESS, address.bytes, addressSize(address.v6));
    return request(m.header(), m.size());
}

std::string Netlink::addRoute(int ifindex, const Prefix &destination, uint32_t table)
{
    rtmsg rt {};
    rt.rtm_family = destination.v6 ? AF_INET6 : AF_INET;
    rt.rtm_dst_len = static_cast<unsigned char>(destination.length);
    // The header's table field is one byte. The default table 0x7476 (29814) does not fit, so the
    // field says unspecified and RTA_TABLE below carries the full number.
    rt.rtm_table = static_cast<unsigned char>(table < 256 ? table : unsigned(RT_TABLE_UNSPEC));
    rt.rtm_protocol = RTPROT_STATIC;
    rt.rtm_scope = RT_SCOPE_LINK;
    rt.rtm_type = RTN_UNICAST;
    Message m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, &rt, sizeof rt);
    // A default route, length 0, is expressed by leaving the destination out.
    if (destination.length > 0)
        m.attr(RTA_DST, destination.bytes, addressSize(destination.v6));
    m.attr32(RTA_OIF, static_cast<uint32_t>(ifindex));
    m.attr32(RTA_TABLE, table);
    return request(m.header(), m.size());
}

std::string Netlink::addRule(bool v6, uint32_t priority, uint32_t table, uint32_t mark, bool unmarkedOnly)
{
    fib_rule_hdr fr {};
    fr.family = v6 ? AF_INET6 : AF_INET;
    // Inversion flips the rule's whole match, so it needs a non-zero mark: without one there is no
    // selector to invert and the rule would match nothing.
    if (unmarkedOnly)
        fr.flags = FIB_RULE_INVERT;
    fr.table = static_cast<unsigned char>(table < 256 ? table : unsigned(RT_TABLE_UNSPEC));
    fr.action = FR_ACT_TO_TBL;
    // Unlike addresses and routes, a rule is not replaced: NLM_F_EXCL makes the kernel refuse one
    // that already exists.
    Message m(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, &fr, sizeof fr);
    m.attr32(FRA_PRIORITY, priority);
    m.attr32(FRA_TABLE, table);
    if (mark != 0) {
        m.attr32(FRA_FWMARK, mark);
        // The full mask compares the whole mark, not just some of its bits.
        m.attr32(FRA_FWMASK, 0xFFFFFFFFu);
    }
    return request(m.header(), m.size());
}

// Each request removes a single matching rule, so it is repeated until the kernel reports an
// error. With two such rules, the first two passes succeed and the third fails with ENOENT, which
// gives true. Another error, or 64 removals without reaching the end, gives false.
bool Netlink::deleteRules(bool v6, uint32_t priority, uint32_t table)
{
    for (int i = 0; i < 64; ++i) {
        fib_rule_hdr fr {};
        fr.family = v6 ? AF_INET6 : AF_INET;
        fr.table = static_cast<unsigned char>(table < 256 ? table : unsigned(RT_TABLE_UNSPEC));
        fr.action = FR_ACT_TO_TBL;
        Message m(RTM_DELRULE, 0, &fr, sizeof fr);
        m.attr32(FRA_PRIORITY, priority);
        m.attr32(FRA_TABLE, table);
        const std::string e = request(m.header(), m.size());
        // request() hands back only text, so "not found" has to be recognised by its wording.
        if (!e.empty())
            return e.find(std::strerror(ENOENT)) != std::string::npos || e.find("No such") != std::string::npos;
    }
    return false;
}

void Netlink::deleteRulesAt(bool v6, uint32_t priority)
{
    // Fields left out of the request match any rule.
    for (int i = 0; i < 64; ++i) {
        fib_rule_hdr fr {};
        fr.family = v6 ? AF_INET6 : AF_INET;
        Message m(RTM_DELRULE, 0, &fr, sizeof fr);
        m.attr32(FRA_PRIORITY, priority);
        // Any error ends the loop, whether no rule is left or the request was refused.
        if (!request(m.header(), m.size()).empty())
            return;
    }
}

// Asks for a dump of the family's rules and compares each one. False also covers a request that
// could not be sent, so it does not prove that the rule is absent.
bool Netlink::hasRule(bool v6, uint32_t priority, uint32_t table)
{
    if (m_fd < 0)
        return false;
    fib_rule_hdr fr {};
    fr.family = v6 ? AF_INET6 : AF_INET;
    Message m(RTM_GETRULE, NLM_F_DUMP, &fr, sizeof fr);
    // Replaces the constructor's flags: a dump ends with NLMSG_DONE and needs no separate
    // acknowledgement.
    m.header()->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    m.header()->nlmsg_seq = ++m_seq;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, m.header(), m.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return false;
    bool found = false;
    char buf[32768];
    for (;;) {
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return found;
        }
        for (auto *r = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(r, static_cast<unsigned>(n)); r = NLMSG_NEXT(r, n)) {
            if (r->nlmsg_type == NLMSG_DONE || r->nlmsg_type == NLMSG_ERROR)
                return found;
            if (r->nlmsg_type != RTM_NEWRULE)
                continue;
            auto *h = static_cast<fib_rule_hdr *>(NLMSG_DATA(r));
            // The one-byte table is the fallback; FRA_TABLE, when present, overrides it with the
            // full number.
            uint32_t prio = 0, tab = h->table;
            // RTM_PAYLOAD subtracts the size of rtmsg, which fits here because fib_rule_hdr is 12
            // bytes as well.
            int len = static_cast<int>(RTM_PAYLOAD(r));
            for (auto *a = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(h) + NLMSG_ALIGN(sizeof *h));
                 RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (a->rta_type == FRA_PRIORITY)
                    std::memcpy(&prio, RTA_DATA(a), 4);
                else if (a->rta_type == FRA_TABLE)
                    std::memcpy(&tab, RTA_DATA(a), 4);
            }
            // Reading goes on after a match, so the rest of the dump does not stay queued on the
            // socket.
            if (prio == priority && tab == table)
                found = true;
        }
    }
}

} // namespace tavrine::tun
