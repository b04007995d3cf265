/*
 * Joins lwIP's C callbacks to the forwarder's sessions through file-wide state that the Stack
 * constructor sets and the destructor clears. Packets enter by input(), which first bends the
 * interface address and the listener's port to fit the packet. lwIP then calls accepted() for a
 * new TCP connection or caughtUdp() for a datagram. Whatever lwIP sends, including datagrams from
 * sendUdp(), leaves through writePacket(). The caller must also keep calling runTimers(), or
 * lwIP's retransmissions and timeouts stand still.
 */
#include "Stack.h"

#include "TcpSession.h"
#include "UdpFlow.h"

#include <cstring>
#include <mutex>

extern "C" {
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/raw.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
}

namespace tavrine::tun {

namespace {

netif g_netif;
tcp_pcb *g_listener = nullptr;
raw_pcb *g_raw = nullptr;
// Used for sending only; incoming datagrams are caught by g_raw.
udp_pcb *g_udp = nullptr;
Context *g_context = nullptr;

uint16_t read16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The one's complement sum of the pseudo header, folded but not inverted:
// what the kernel expects in the checksum field of a partial checksum.
uint16_t pseudoSum(const uint8_t *src, const uint8_t *dst, size_t addressSize, uint32_t length, uint8_t protocol)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < addressSize; i += 2)
        sum += read16(src + i) + read16(dst + i);
    sum += (length >> 16) + (length & 0xFFFF) + protocol;
    // One fold can carry again, hence the loop: 0x2FFFE becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

err_t writePacket(pbuf *p)
{
    Context &ctx = *g_context;
    TunDevice::Offload offload;
    auto *head = static_cast<uint8_t *>(p->payload);
    const bool v6 = (head[0] >> 4) == 6;
    const size_t ipHeader = v6 ? 40 : static_cast<size_t>(head[0] & 0x0F) * 4;
    const uint8_t protocol = v6 ? head[6] : head[9];
    // The mask covers the more-fragments bit and the offset, so a first fragment counts too. A
    // fragment doesn't hold the whole segment its checksum would cover.
    const bool fragment = !v6 && (read16(head + 6) & 0x3FFF) != 0;
    // The TCP header is edited in place, so its fixed 20 bytes must lie in the first pbuf.
    if (protocol == IP_PROTO_TCP && !fragment && p->len >= ipHeader + 20) {
        uint8_t *tcp = head + ipHeader;
        const size_t tcpHeader = static_cast<size_t>(tcp[12] >> 4) * 4;
        const uint32_t tcpLength = static_cast<uint32_t>(p->tot_len - ipHeader);
        const uint16_t sum = v6 ? pseudoSum(head + 8, head + 24, 16, tcpLength, IP_PROTO_TCP)
                                : pseudoSum(head + 12, head + 16, 4, tcpLength, IP_PROTO_TCP);
        tcp[16] = static_cast<uint8_t>(sum >> 8);
        tcp[17] = static_cast<uint8_t>(sum & 0xFF);
        offload.partialChecksum = true;
        offload.checksumStart = static_cast<uint16_t>(ipHeader);
        offload.checksumOffset = 16;
        const size_t payload = tcpLength - tcpHeader;
        const size_t segment = static_cast<size_t>(ctx.tun.mtu()) - ipHeader - tcpHeader;
        // With an MTU of 1500 and 40 bytes of headers a segment holds 1460 bytes, so a payload of
        // 4000 is cut into 1460, 1460 and 1080. The second test covers an MTU no larger than the
        // headers, where the unsigned subtraction gives zero or wraps.
        if (payload > segment && ctx.tun.mtu() > static_cast<int>(ipHeader + tcpHeader)) {
            offload.segmentation = v6 ? 4 : 1;
            offload.headerLength = static_cast<uint16_t>(ipHeader + tcpHeader);
            offload.segmentSize = static_cast<uint16_t>(segment);
        }
    }
    iovec pieces[63];
    int count = 0;
    for (pbuf *q = p; q != nullptr && count <= 63; q = q->next) {
        // The value 64 only marks a chain that doesn't fit; one of exactly 63 buffers still goes
        // out without copying.
        if (count == 63) {
            count = 64;
            break;
        }
        pieces[count++] = {q->payload, q->len};
    }
    if (count > 63) {
        // A long chain goes out as one copied piece.
        std::vector<uint8_t> flat(p->tot_len);
        pbuf_copy_partial(p, flat.data(), p->tot_len, 0);
        iovec one {flat.data(), flat.size()};
        ctx.tun.write(offload, &one, 1);
        return ERR_OK;
    }
    ctx.tun.write(offload, pieces, count);
    return ERR_OK;
}

err_t output4(netif *, pbuf *p, const ip4_addr_t *)
{
    return writePacket(p);
}

err_t output6(netif *, pbuf *p, const ip6_addr_t *)
{
    return writePacket(p);
}

err_t netifInit(netif *n)
{
    n->name[0] = 't';
    n->name[1] = 'v';
    n->output = output4;
    n->output_ip6 = output6;
    // No fragmenting: packets go to the local kernel, which takes any size,
    // and TCP segments larger than the MTU are cut by the kernel itself.
    n->mtu = 0;
    n->flags = 0;
    return ERR_OK;
}

// ERR_ABRT tells lwIP that the pcb has already been aborted and must not be touched again; with
// ERR_VAL lwIP aborts it itself.
err_t accepted(void *, tcp_pcb *pcb, err_t err)
{
    if (err != ERR_OK || pcb == nullptr)
        return ERR_VAL;
    return TcpSession::start(*g_context, pcb) ? ERR_OK : ERR_ABRT;
}

// Every UDP datagram, whatever its destination.
u8_t caughtUdp(void *, raw_pcb *, pbuf *p, const ip_addr_t *)
{
    // Returning 1 tells lwIP the packet was taken, so its own UDP input never sees it. Each such
    // path must therefore free p.
    const size_t ipHeader = ip_current_header_tot_len();
    if (p->tot_len < ipHeader + 8) {
        pbuf_free(p);
        return 1;
    }
    const size_t size = p->tot_len - ipHeader;
    // The scratch buffer is shared and overwritten by the next datagram, so the data given to
    // deliver() stays valid only until then.
    std::vector<uint8_t> &buf = g_context->scratch;
    if (size > buf.size()) {
        pbuf_free(p);
        return 1;
    }
    pbuf_copy_partial(p, buf.data(), static_cast<u16_t>(size), static_cast<u16_t>(ipHeader));
    Endpoint src, dst;
    const ip_addr_t *from = ip_current_src_addr();
    const ip_addr_t *to = ip_current_dest_addr();
    src.v6 = dst.v6 = IP_IS_V6(from);
    if (src.v6) {
        std::memcpy(src.address, ip_2_ip6(from)->addr, 16);
        std::memcpy(dst.address, ip_2_ip6(to)->addr, 16);
    } else {
        std::memcpy(src.address, &ip_2_ip4(from)->addr, 4);
        std::memcpy(dst.address, &ip_2_ip4(to)->addr, 4);
    }
    src.port = read16(buf.data());
    dst.port = read16(buf.data() + 2);
    // The UDP header's length may be smaller than what IP carried: 60 bytes with a stated length
    // of 50 deliver 42 after the 8-byte header. A stated length under 8 is dropped.
    const size_t length = std::min<size_t>(read16(buf.data() + 4), size);
    pbuf_free(p);
    if (length >= 8)
        UdpFlow::deliver(*g_context, src, dst, buf.data() + 8, length - 8);
    return 1;
}

void toIp(const Endpoint &e, ip_addr_t &out)
{
    if (e.v6) {
        IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
        std::memcpy(ip_2_ip6(&out)->addr, e.address, 16);
    } else {
        IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
        std::memcpy(&ip_2_ip4(&out)->addr, e.address, 4);
    }
}

} // namespace

// An early return leaves ok() false, possibly with g_listener or g_udp still null, so input() and
// sendUdp() need ok() to be true.
Stack::Stack(Context &context)
    : m_context(context)
{
    // lwIP's global setup may run only once in a process, while stacks can be made one after
    // another.
    static std::once_flag once;
    std::call_once(once, [] { lwip_init(); });
    g_context = &context;
    context.stack = this;

    std::memset(&g_netif, 0, sizeof g_netif);
    ip4_addr_t any4 {};
    ip4_addr_t mask {};
    // A placeholder: input() overwrites it with the destination of each IPv4 packet.
    IP4_ADDR(&any4, 10, 0, 0, 1);
    IP4_ADDR(&mask, 255, 255, 255, 255);
    if (!netif_add(&g_netif, &any4, &mask, &any4, nullptr, netifInit, ip_input))
        return;
    netif_set_default(&g_netif);
    netif_set_up(&g_netif);
    netif_set_link_up(&g_netif);

    tcp_pcb *pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
    // Port 1 is a placeholder as well, replaced for each TCP packet that carries a readable port.
    if (!pcb || tcp_bind(pcb, IP_ANY_TYPE, 1) != ERR_OK)
        return;
    // On success lwIP frees pcb and returns a smaller one for listening, so pcb must not be used
    // after this.
    g_listener = tcp_listen_with_backlog(pcb, 255);
    if (!g_listener)
        return;
    tcp_accept(g_listener, accepted);

    g_raw = raw_new_ip_type(IPADDR_TYPE_ANY, IP_PROTO_UDP);
    g_udp = udp_new_ip_type(IPADDR_TYPE_ANY);
    if (!g_raw || !g_udp)
        return;
    raw_bind(g_raw, IP_ANY_TYPE);
    raw_recv(g_raw, caughtUdp, nullptr);
    m_ok = true;
}

Stack::~Stack()
{
    // Aborting takes the head off its list, so the loop ends. It also sends a reset through
    // writePacket(), so the interface and g_context must still be there.
    while (tcp_active_pcbs)
        tcp_abort(tcp_active_pcbs);
    while (tcp_tw_pcbs)
        tcp_abort(tcp_tw_pcbs);
    if (g_listener)
        tcp_close(g_listener);
    if (g_raw)
        raw_remove(g_raw);
    if (g_udp)
        udp_remove(g_udp);
    g_listener = nullptr;
    g_raw = nullptr;
    g_udp = nullptr;
    netif_remove(&g_netif);
    m_context.stack = nullptr;
    g_context = nullptr;
}

void Stack::input(const uint8_t *packet, size_t size)
{
    if (size < 20)
        return;
    const int version = packet[0] >> 4;
    uint8_t protocol = 0;
    size_t transport = 0;
    if (version == 4) {
        const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
        protocol = packet[9];
        if (ihl < 20 || size < ihl)
            return;
        // The interface takes the packet's destination as its own address,
        // so lwIP accepts it.
        std::memcpy(&ip_2_ip4(&g_netif.ip_addr)->addr, packet + 16, 4);
        // Only the first fragment carries the ports; for later ones transport stays 0 and the
        // listener is left alone.
        if ((read16(packet + 6) & 0x1FFF) == 0)
            transport = ihl;
    } else if (version == 6) {
        if (size < 40)
            return;
        protocol = packet[6];
        // Written directly, as the IPv4 address is: lwIP's own address setters would abort the
        // connections that use the old address.
        ip6_addr_t *own = ip_2_ip6(&g_netif.ip6_addr[1]);
        std::memcpy(own->addr, packet + 24, 16);
        g_netif.ip6_addr_state[1] = IP6_ADDR_PREFERRED;
        transport = 40;
    } else {
        return;
    }
    // Echo requests are not answered: nothing behind the TUN could say
    // whether the real destination answers.
    if (protocol == 1 || protocol == 58)
        return;
    // lwIP matches a new connection to a listener by port, so the listener takes on the port being
    // called. Established connections are looked up first by their full address pair and are not
    // disturbed.
    if (protocol == IP_PROTO_TCP && transport != 0 && size >= transport + 4)
        g_listener->local_port = read16(packet + transport + 2);
    pbuf *p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size), PBUF_RAM);
    if (!p)
        return;
    std::memcpy(p->payload, packet, size);
    // On success lwIP owns the buffer; only a refused one is freed here.
    if (g_netif.input(p, &g_netif) != ERR_OK)
        pbuf_free(p);
}

void Stack::sendUdp(const Endpoint &from, const Endpoint &to, const uint8_t *data, size_t size)
{
    // The 16-bit UDP length includes the 8-byte header, which leaves 65527 bytes for data.
    if (size > 0xFFFF - 8)
        return;
    pbuf *p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(size), PBUF_RAM);
    if (!p)
        return;
    std::memcpy(p->payload, data, size);
    ip_addr_t src {}, dst {};
    toIp(from, src);
    toIp(to, dst);
    // Setting the port directly lets one pcb answer from any port without a bind for each. Sending
    // doesn't take over p, so it is freed afterwards.
    g_udp->local_port = from.port;
    udp_sendto_if_src(g_udp, p, &dst, to.port, &g_netif, &src);
    pbuf_free(p);
}

std::chrono::milliseconds Stack::runTimers()
{
    sys_check_timeouts();
    const u32_t next = sys_timeouts_sleeptime();
    // The wait is at most a second: 250 ms stays 250, while 5000 ms or no timer at all becomes
    // 1000.
    return std::chrono::milliseconds(next == SYS_TIMEOUTS_SLEEPTIME_INFINITE ? 1000 : std::min<u32_t>(next, 1000));
}

} // namespace tavrine::tun
