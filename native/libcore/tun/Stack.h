// lwIP glue: one interface that takes every packet read from the TUN,
// whatever its destination, accepts every TCP connection and catches every
// UDP datagram, and writes what lwIP sends back to the TUN with offload
// instructions. lwIP keeps global state, so only one stack lives at a time.
#pragma once

#include "Context.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrine::tun {

class Stack {
public:
    explicit Stack(Context &context);
    ~Stack(); // aborts what is left in lwIP and removes the interface
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    bool ok() const { return m_ok; }

    // One packet read from the TUN.
    void input(const uint8_t *packet, size_t size);
    // A datagram to an application, sent as if from the address it wrote to.
    void sendUdp(const Endpoint &from, const Endpoint &to, const uint8_t *data, size_t size);
    // Runs lwIP's due timers; how long until the next one.
    std::chrono::milliseconds runTimers();

    struct Impl;

private:
    Context &m_context;
    bool m_ok = false;
};

} // namespace tavrine::tun
