/*
 * Builds all the client's SOCKS5 bytes up front and then checks the server's answers with a small
 * state machine. The constructor fills the opening, which the caller writes out; feed() is then
 * called with whatever arrives and moves from the method answer, through the login answer if an
 * account is set, to the reply. Incomplete answers wait in m_pending between calls. A refusal goes
 * through fail(), which keeps the text for error().
 */
#include "SocksHandshake.h"

#include <algorithm>
#include <cstring>

namespace tavrine::tun {

// Code 0 would also end in the default text, so feed() asks only after it has seen a non-zero
// code.
const char *socksReplyText(uint8_t code)
{
    switch (code) {
    case 1:
        return "general failure";
    case 2:
        return "connection not allowed by ruleset";
    case 3:
        return "network unreachable";
    case 4:
        return "host unreachable";
    case 5:
        return "connection refused";
    case 6:
        return "TTL expired";
    case 7:
        return "command not supported";
    case 8:
        return "address type not supported";
    default:
        return "unknown failure";
    }
}

SocksHandshake::SocksHandshake(const SocksTarget &server, Command command, const Endpoint &destination)
{
    // The user name alone decides whether a login is sent; a password without a user is ignored.
    m_login = !server.user.empty();
    m_opening += '\x05';
    m_opening += '\x01';
    m_opening += m_login ? '\x02' : '\x00';
    if (m_login) {
        // Each length goes out as a single byte, so no more than 255 bytes of either field are
        // sent.
        const size_t u = std::min<size_t>(server.user.size(), 255);
        const size_t p = std::min<size_t>(server.password.size(), 255);
        m_opening += '\x01';
        m_opening += static_cast<char>(u);
        m_opening.append(server.user, 0, u);
        m_opening += static_cast<char>(p);
        m_opening.append(server.password, 0, p);
    }
    // The request follows at once, without waiting for the method answer. With no login and an
    // IPv4 destination the opening is 3 + 10 = 13 bytes.
    m_opening += '\x05';
    m_opening += static_cast<char>(command);
    m_opening += '\x00';
    m_opening += destination.v6 ? '\x04' : '\x01';
    m_opening.append(reinterpret_cast<const char *>(destination.address), destination.v6 ? 16 : 4);
    m_opening += static_cast<char>(destination.port >> 8);
    m_opening += static_cast<char>(destination.port & 0xFF);
}

SocksHandshake::Progress SocksHandshake::fail(std::string error)
{
    m_error = std::move(error);
    m_stage = Stage::Done;
    return Progress::Failed;
}

SocksHandshake::Progress SocksHandshake::feed(const uint8_t *data, size_t size, size_t &consumed)
{
    consumed = 0;
    // Bytes kept from earlier calls were already reported as consumed, so they are subtracted at
    // the end. With 3 bytes waiting and a 10-byte reply, this call reports 7, even if 20 bytes
    // came in.
    const size_t before = m_pending.size();
    m_pending.append(reinterpret_cast<const char *>(data), size);
    const auto *p = reinterpret_cast<const uint8_t *>(m_pending.data());
    size_t at = 0;
    const size_t have = m_pending.size();
    for (;;) {
        switch (m_stage) {
        case Stage::Method:
            if (have - at < 2)
                goto needMore;
            if (p[at] != 5)
                return fail("socks: not a SOCKS5 server");
            // Only one method was offered, so any other choice, including the server's "none
            // acceptable", ends the handshake.
            if (p[at + 1] != (m_login ? 2 : 0))
                return fail("socks: the server refused the login method");
            at += 2;
            m_stage = m_login ? Stage::Login : Stage::Reply;
            break;
        case Stage::Login:
            if (have - at < 2)
                goto needMore;
            if (p[at + 1] != 0)
                return fail("socks: the server refused the account");
            at += 2;
            m_stage = Stage::Reply;
            break;
        case Stage::Reply: {
            // Five bytes reach as far as the length byte of a domain name, which is needed to know
            // how long the reply is.
            if (have - at < 5)
                goto needMore;
            if (p[at] != 5)
                return fail("socks: bad reply");
            if (p[at + 1] != 0)
                return fail(std::string("socks: ") + socksReplyText(p[at + 1]));
            size_t addr = 0;
            switch (p[at + 3]) {
            case 1:
                addr = 4;
                break;
            case 4:
                addr = 16;
                break;
            case 3:
                // The length byte counts as part of the address: a 9-byte name gives addr = 10 and
                // a reply of 4 + 10 + 2 = 16 bytes.
                addr = 1 + p[at + 4];
                break;
            default:
                return fail("socks: bad address in the reply");
            }
            if (have - at < 4 + addr + 2)
                goto needMore;
            // A domain name is skipped, not resolved: the address stays zero and only the port is
            // taken.
            m_bound = {};
            if (p[at + 3] == 1 || p[at + 3] == 4) {
                m_bound.v6 = p[at + 3] == 4;
                std::memcpy(m_bound.address, p + at + 4, addr);
            }
            m_bound.port = static_cast<uint16_t>(p[at + 4 + addr] << 8 | p[at + 5 + addr]);
            at += 4 + addr + 2;
            m_stage = Stage::Done;
            consumed = at - before;
            m_pending.clear();
            return Progress::Done;
        }
        case Stage::Done:
            consumed = 0;
            return Progress::Done;
        }
    }
needMore:
    // Answers already taken are dropped; a partial one waits for the rest.
    m_pending.erase(0, at);
    // The partial answer is kept in m_pending, so the caller must not pass these bytes again.
    consumed = size;
    return Progress::NeedMore;
}

} // namespace tavrine::tun
