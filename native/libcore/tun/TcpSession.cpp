/*
 * Relays one TCP connection between lwIP and a nonblocking loopback socket, with a SOCKS exchange
 * at the front. start() wires up the lwIP callbacks and connects; onEvents() then moves the stage
 * from Connecting through Handshaking to Relaying, while received() and sent() bring in lwIP's
 * side. Bytes from the application wait as pbufs in m_toSocket until flushToSocket() has written
 * them, and bytes from the server are read only as lwIP's send buffer has room. reset(), failed()
 * and finishIfDone() all finish in end(), whose body runs once, so a step that may have ended the
 * session is followed by a check of m_ended.
 */
#include "TcpSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

extern "C" {
#include "lwip/tcp.h"
}

namespace tavrine::tun {

namespace {

err_t onRecv(void *arg, tcp_pcb *, pbuf *p, err_t)
{
    // With no session attached the pbuf still has to be freed, because ERR_OK tells lwIP that it
    // was taken over.
    if (!arg) {
        if (p)
            pbuf_free(p);
        return ERR_OK;
    }
    return static_cast<TcpSession *>(arg)->received(p);
}

err_t onSent(void *arg, tcp_pcb *, u16_t)
{
    return arg ? err_t(static_cast<TcpSession *>(arg)->sent()) : err_t(ERR_OK);
}

void onError(void *arg, err_t)
{
    if (arg)
        static_cast<TcpSession *>(arg)->failed();
}

Endpoint endpointOf(const ip_addr_t &address, uint16_t port)
{
    // The address bytes stay in network order as lwIP keeps them, 4 for IPv4 and 16 for IPv6,
    // while the port is in host order as in the pcb.
    Endpoint e;
    e.v6 = IP_IS_V6(&address);
    if (e.v6)
        std::memcpy(e.address, ip_2_ip6(&address)->addr, 16);
    else
        std::memcpy(e.address, &ip_2_ip4(&address)->addr, 4);
    e.port = port;
    return e;
}

} // namespace

// Gives the caller a descriptor to own, or -1. EINPROGRESS counts as success, so a refused
// connection may show only later, when onEvents() asks for SO_ERROR.
int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool TcpSession::start(Context &context, tcp_pcb *pcb)
{
    // lwIP plays the server here, so its local side is the destination the application dialled and
    // its remote side is the application itself.
    const Endpoint destination = endpointOf(pcb->local_ip, pcb->local_port);
    const SocksTarget &socks =
        context.programs.targetFor(endpointOf(pcb->remote_ip, pcb->remote_port), destination, true);
    std::unique_ptr<TcpSession> s(new TcpSession(context, pcb, socks, destination));
    TcpSession *raw = s.get();
    // The context owns the session before anything can fail, because reset() hands it to retire()
    // by way of end().
    context.adopt(std::move(s));
    tcp_arg(pcb, raw);
    tcp_recv(pcb, onRecv);
    tcp_sent(pcb, onSent);
    tcp_err(pcb, onError);
    tcp_nagle_disable(pcb);
    // Segments as large as the TUN takes in one write; the kernel cuts
    // them to the application's own segment size.
    if (context.bigSegment > pcb->mss)
        pcb->mss = context.bigSegment;
    raw->m_fd = connectLoopback(socks.port);
    if (raw->m_fd < 0) {
        raw->reset();
        return false;
    }
    // A loopback connect is mostly done by now: the request goes out at
    // once instead of after a turn of the loop (a socket still connecting
    // takes nothing and is watched as before).
    raw->onEvents(0);
    // False means tcp_abort() has freed the pcb, so the caller must not touch it again.
    return !raw->m_aborted;
}

TcpSession::TcpSession(Context &context, tcp_pcb *pcb, const SocksTarget &socks, const Endpoint &destination)
    : m_context(context)
    , m_pcb(pcb)
    , m_socks(socks, SocksHandshake::Command::Connect, destination)
{
    ++m_context.tcpSessions;
}

// A session destroyed without end() still has to lower the counter that the constructor raised.
// The callbacks are cut before tcp_abort(), which would otherwise call onError() on a
// half-destroyed object. Pbufs still queued belong to the session and are freed here.
TcpSession::~TcpSession()
{
    if (!m_ended)
        --m_context.tcpSessions;
    detach();
    if (m_pcb)
        tcp_abort(m_pcb);
    for (pbuf *p : m_toSocket)
        pbuf_free(p);
    if (m_fd >= 0) {
        m_context.loop.remove(m_fd);
        ::close(m_fd);
    }
}

// Also needed before tcp_close(): the pcb can live on in lwIP to send its last data, and must not
// keep a pointer to a session that is gone.
void TcpSession::detach()
{
    if (!m_pcb)
        return;
    tcp_arg(m_pcb, nullptr);
    tcp_recv(m_pcb, nullptr);
    tcp_sent(m_pcb, nullptr);
    tcp_err(m_pcb, nullptr);
}

// Works out the events wanted from the stage and the buffers, and touches the loop only when they
// differ from last time. While relaying with reads paused and data queued, for example, it asks
// for EPOLLRDHUP and EPOLLOUT but not EPOLLIN.
void TcpSession::watch()
{
    if (m_ended || m_fd < 0)
        return;
    uint32_t want = EPOLLRDHUP;
    if (m_stage == Stage::Connecting || (m_stage == Stage::Handshaking && !openingSent()))
        want |= EPOLLOUT;
    else if (m_stage == Stage::Handshaking)
        want |= EPOLLIN | (m_toSocket.empty() ? 0 : EPOLLOUT);
    else {
        if (!m_serverClosed && !m_readPaused)
            want |= EPOLLIN;
        if (!m_toSocket.empty())
            want |= EPOLLOUT;
    }
    if (want == m_watched)
        return;
    // Zero can stand for "not registered yet" because want has EPOLLRDHUP in it from the start.
    if (m_watched == 0)
        m_context.loop.add(m_fd, want, this);
    else
        m_context.loop.modify(m_fd, want, this);
    m_watched = want;
}

void TcpSession::onEvents(uint32_t events)
{
    if (m_ended)
        return;
    // SO_ERROR is also 0 while a connect is still in progress, so the stage may move on early;
    // send() then gives EAGAIN and watch() waits for EPOLLOUT.
    if (m_stage == Stage::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            reset();
            return;
        }
        m_stage = Stage::Handshaking;
    }
    if (m_stage == Stage::Handshaking) {
        if (!openingSent()) {
            // A partial send resumes where it stopped: after 10 of 30 bytes, the next turn sends
            // the remaining 20.
            const std::string &o = m_socks.opening();
            const ssize_t n =
                ::send(m_fd, o.data() + m_openingSent, o.size() - m_openingSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) {
                reset();
                return;
            }
            if (n > 0)
                m_openingSent += static_cast<size_t>(n);
            if (!openingSent()) {
                watch();
                return;
            }
        }
        // The application's first bytes follow the request without waiting
        // for the answer: the engine reads them after its handshake from
        // the same buffer, and its sniffing waits for them before it dials.
        flushToSocket();
        if (m_ended)
            return;
        const ssize_t n = ::recv(m_fd, m_context.scratch.data(), 512, MSG_DONTWAIT);
        // A server that closes before its reply is complete counts as a refusal, and the
        // application sees a reset.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            reset();
            return;
        }
        if (n < 0) {
            watch();
            return;
        }
        size_t consumed = 0;
        switch (m_socks.feed(m_context.scratch.data(), static_cast<size_t>(n), consumed)) {
        case SocksHandshake::Progress::NeedMore:
            return;
        case SocksHandshake::Progress::Failed:
            reset();
            return;
        case SocksHandshake::Progress::Done:
            // Set before connected() runs, since flushToSocket() passes on a waiting FIN only in
            // this stage.
            m_stage = Stage::Relaying;
            // Bytes of the destination that came with the reply.
            if (consumed < static_cast<size_t>(n)) {
                // With n = 30 and consumed = 10, the last 20 bytes are already the destination's
                // and go to the application.
                std::vector<uint8_t> early(m_context.scratch.begin() + static_cast<long>(consumed),
                                           m_context.scratch.begin() + n);
                sendToApp(early.data(), early.size());
            }
            connected();
            return;
        }
        return;
    }
    if (events & EPOLLOUT)
        flushToSocket();
    // Hangups and errors lead to a read too: recv() hands over what is still buffered, then
    // reports the end or the error.
    if (!m_ended && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        readSocket();
    if (!m_ended)
        watch();
}

void TcpSession::connected()
{
    flushToSocket();
    if (!m_ended)
        watch();
}

int8_t TcpSession::received(pbuf *p)
{
    // lwIP must hear it when the connection was aborted inside its call.
    const bool abortedBefore = m_aborted;
    const int8_t result = receive(p);
    return !abortedBefore && m_aborted ? int8_t(ERR_ABRT) : result;
}

// Takes ownership of p; a null p is the application's FIN. A FIN that comes before the relay stage
// is only noted, and connected() passes it on later.
int8_t TcpSession::receive(pbuf *p)
{
    if (m_ended) {
        if (p)
            pbuf_free(p);
        return ERR_OK;
    }
    if (!p) {
        m_appClosed = true;
        if (m_stage == Stage::Relaying)
            flushToSocket();
        finishIfDone();
        return ERR_OK;
    }
    // The window isn't reopened here but after the write in flushToSocket(), so a slow server
    // fills it and the application has to stop sending.
    m_toSocket.push_back(p);
    // Until the opening is fully sent the bytes only queue; written earlier, they would land
    // inside the SOCKS request.
    if (m_stage == Stage::Relaying || (m_stage == Stage::Handshaking && openingSent())) {
        flushToSocket();
        if (!m_ended)
            watch();
    }
    return ERR_OK;
}

// Writes queued pbufs in batches of up to 64 pieces until the queue is empty or the socket is
// full. On EAGAIN the queue and m_toSocketOffset stay as they are for the next call.
void TcpSession::flushToSocket()
{
    while (!m_toSocket.empty() && !m_ended) {
        iovec pieces[64];
        int count = 0;
        // The offset counts into the first chain only. At 1500 with two pbufs of 1000 bytes, the
        // first is skipped and the second starts at byte 500.
        size_t skip = m_toSocketOffset;
        for (pbuf *chain : m_toSocket) {
            for (pbuf *q = chain; q && count < 64; q = q->next) {
                if (skip >= q->len) {
                    skip -= q->len;
                    continue;
                }
                pieces[count++] = {static_cast<uint8_t *>(q->payload) + skip, q->len - skip};
                skip = 0;
            }
            if (count == 64)
                break;
        }
        const ssize_t n = ::writev(m_fd, pieces, count);
        if (n < 0) {
            if (errno == EAGAIN)
                return;
            reset();
            return;
        }
        size_t done = static_cast<size_t>(n);
        m_context.up += n;
        // Opens the window towards the application by what left for the
        // server; lwIP takes it in steps of at most 64 KiB.
        for (size_t left = done; left > 0;) {
            // 100000 bytes are reported as 65535 and then 34465, since the count is 16 bits wide.
            const auto step = static_cast<u16_t>(std::min<size_t>(left, 0xFFFF));
            if (m_pcb)
                tcp_recved(m_pcb, step);
            left -= step;
        }
        // Releases what was written. With 3000 bytes done and chains of 1400 and 2000, the first
        // is freed and the offset into the second becomes 1600.
        while (done > 0 && !m_toSocket.empty()) {
            pbuf *chain = m_toSocket.front();
            const size_t rest = chain->tot_len - m_toSocketOffset;
            if (done >= rest) {
                done -= rest;
                m_toSocket.pop_front();
                m_toSocketOffset = 0;
                pbuf_free(chain);
            } else {
                m_toSocketOffset += done;
                done = 0;
            }
        }
    }
    // The application's FIN waits for the answer: a refusal must still
    // reach it as a reset.
    if (m_toSocket.empty() && m_appClosed && !m_socketShut && m_fd >= 0 && m_stage == Stage::Relaying) {
        ::shutdown(m_fd, SHUT_WR);
        m_socketShut = true;
        finishIfDone();
    }
}

// Moves server data to the application until the socket is drained, the server closes or lwIP has
// no room.
void TcpSession::readSocket()
{
    while (!m_ended && !m_serverClosed && m_pcb) {
        // Reading no more than the send buffer can take matters because sendToApp() answers a
        // failed tcp_write() with a reset. Stopping at half the segment queue leaves entries for
        // the write itself.
        const size_t space = std::min<size_t>(m_pcb->snd_buf, m_context.scratch.size());
        if (space == 0 || tcp_sndqueuelen(m_pcb) >= TCP_SND_QUEUELEN / 2) {
            // Waits for the application to take what was sent.
            m_readPaused = true;
            return;
        }
        const ssize_t n = ::recv(m_fd, m_context.scratch.data(), space, MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN)
                reset();
            return;
        }
        if (n == 0) {
            m_serverClosed = true;
            // Closes only the sending half, so the application can go on sending until its own
            // FIN.
            tcp_shutdown(m_pcb, 0, 1);
            tcp_output(m_pcb);
            finishIfDone();
            return;
        }
        sendToApp(m_context.scratch.data(), static_cast<size_t>(n));
        // A short read means the socket was drained, which saves a recv() that would likely give
        // EAGAIN.
        if (static_cast<size_t>(n) < space)
            return;
    }
}

void TcpSession::sendToApp(const uint8_t *data, size_t size)
{
    if (!m_pcb)
        return;
    size_t at = 0;
    while (at < size) {
        const auto step = static_cast<u16_t>(std::min<size_t>(size - at, 0xFFFF));
        // The copy is needed because the next read reuses the scratch buffer. A failed write can't
        // be skipped: the bytes have left the socket, and the stream would have a hole.
        if (tcp_write(m_pcb, data + at, step, TCP_WRITE_FLAG_COPY) != ERR_OK) {
            reset();
            return;
        }
        at += step;
    }
    m_context.down += static_cast<int64_t>(size);
    tcp_output(m_pcb);
}

// Runs when the application has acknowledged data, which makes room again; this is what resumes a
// read that readSocket() paused.
int8_t TcpSession::sent()
{
    const bool abortedBefore = m_aborted;
    if (m_readPaused && !m_ended) {
        m_readPaused = false;
        readSocket();
        if (!m_ended)
            watch();
    }
    return !abortedBefore && m_aborted ? int8_t(ERR_ABRT) : int8_t(ERR_OK);
}

void TcpSession::failed()
{
    // lwIP has freed the connection already.
    m_pcb = nullptr;
    end();
}

void TcpSession::finishIfDone()
{
    // Both sides must have closed and the application's FIN must have gone on to the server, which
    // happens only once m_toSocket is empty.
    if (m_ended || !m_appClosed || !m_serverClosed || !m_socketShut)
        return;
    if (m_pcb) {
        detach();
        // lwIP sends what is queued, then its FIN, on its own.
        if (tcp_close(m_pcb) != ERR_OK)
            tcp_abort(m_pcb);
        m_pcb = nullptr;
    }
    end();
}

// Detaches first, as tcp_abort() would otherwise call failed() in the middle of this. m_aborted is
// set only when a pcb was really aborted, so that received() and sent() can return ERR_ABRT and
// lwIP leaves the freed pcb alone.
void TcpSession::reset()
{
    if (m_pcb) {
        detach();
        tcp_abort(m_pcb);
        m_pcb = nullptr;
        m_aborted = true;
    }
    end();
}

void TcpSession::abort()
{
    reset();
}

void TcpSession::end()
{
    if (m_ended)
        return;
    m_ended = true;
    --m_context.tcpSessions;
    if (m_fd >= 0) {
        // Removed from the loop before it is closed, since the kernel may give the same number to
        // the next socket.
        m_context.loop.remove(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
    // Callers up the stack still read m_ended and m_aborted after this, so the object has to
    // outlive the call.
    m_context.retire(this);
}

} // namespace tavrine::tun
