// One UDP flow from the TUN (a source and a destination): a SOCKS5 UDP
// ASSOCIATE on its own control connection to the server its program is
// routed to, datagrams relayed through the server's relay address, replies
// written back as if from the destination. Flows end when idle, when their
// control connection closes, or when the table is full and they are the
// least recently used.
#pragma once

#include "Context.h"

#include <deque>
#include <string>

namespace tavrine::tun {

class UdpFlow final : public Session {
public:
    // A datagram an application sent through the TUN.
    static void deliver(Context &context, const Endpoint &source, const Endpoint &destination, const uint8_t *data,
                        size_t size);
    // Ends flows idle for longer than their limit.
    static void sweep(Context &context, Clock::time_point now);

    ~UdpFlow() override;
    void onEvents(uint32_t events) override;
    void abort() override;

private:
    UdpFlow(Context &context, const SocksTarget &socks, const Endpoint &source, const Endpoint &destination,
            std::string key);

    // The relay socket's own events.
    struct RelaySide : EventLoop::Handler {
        UdpFlow *flow = nullptr;
        void onEvents(uint32_t events) override { flow->relayEvents(events); }
    };

    void send(const uint8_t *data, size_t size);
    void controlEvents(uint32_t events);
    void relayEvents(uint32_t events);
    bool openRelay();
    void end();

    Context &m_context;
    Endpoint m_source;
    Endpoint m_destination;
    std::string m_key;
    SocksHandshake m_socks;
    int m_control = -1;
    int m_relay = -1;
    size_t m_openingSent = 0;
    bool m_ready = false;
    bool m_controlConnected = false;
    RelaySide m_relaySide;
    std::deque<std::string> m_waiting; // datagrams before the relay is known
    size_t m_waitingBytes = 0;
    Clock::time_point m_lastActive;
};

} // namespace tavrine::tun
