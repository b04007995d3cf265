// One TCP connection from the TUN: accepted by lwIP with its original
// destination, carried with CONNECT to the loopback SOCKS5 server its
// program is routed to, then relayed both ways with back-pressure on either
// side.
#pragma once

#include "Context.h"

#include <deque>
#include <string>

struct tcp_pcb;
struct pbuf;

namespace tavrine::tun {

class TcpSession final : public Session {
public:
    // False when the connection was aborted at once.
    static bool start(Context &context, tcp_pcb *pcb);
    ~TcpSession() override;

    void onEvents(uint32_t events) override;
    void abort() override;

    // lwIP's callbacks.
    int8_t received(pbuf *p);
    int8_t sent();
    void failed();

private:
    TcpSession(Context &context, tcp_pcb *pcb, const SocksTarget &socks, const Endpoint &destination);
    enum class Stage { Connecting, Handshaking, Relaying };

    int8_t receive(pbuf *p);
    bool openingSent() const { return m_openingSent == m_socks.opening().size(); }
    void connected();
    void readSocket();
    void flushToSocket();
    void sendToApp(const uint8_t *data, size_t size);
    void watch();
    void finishIfDone();
    // Ends with a reset towards the application.
    void reset();
    void end();
    void detach();

    Context &m_context;
    tcp_pcb *m_pcb;
    int m_fd = -1;
    Stage m_stage = Stage::Connecting;
    SocksHandshake m_socks;
    size_t m_openingSent = 0;
    std::deque<pbuf *> m_toSocket; // from the application, not yet written
    size_t m_toSocketOffset = 0;
    bool m_appClosed = false; // the application sent FIN
    bool m_socketShut = false; // the FIN went on to the server
    bool m_serverClosed = false; // the server's side ended
    bool m_readPaused = false;
    bool m_aborted = false; // this side aborted the lwIP connection
    uint32_t m_watched = 0;
};

} // namespace tavrine::tun
