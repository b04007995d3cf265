// Outbounds of one server list differ mostly in where the server is and how
// it is logged into. An outbound with those values swapped for placeholders
// is its shape; the engine's conversion of a shape, with the real values put
// back where the placeholders landed, stands for the conversion of every
// outbound of that shape, without running the converter again.
#pragma once

#include "base/Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrine::engine::shape {

// A value taken out of an outbound: how the converter writes the
// placeholder and how it writes the real value. Both are whole fields of
// the converted message: text as its bytes, an IPv4 address as its four
// bytes, a port as a varint.
struct Hole {
    bool varint = false;
    std::string placeholder;
    std::string real;
};

struct Split {
    Json shape; // the outbound with placeholders, its tag left out
    std::string key; // the shape's compact text
    std::vector<Hole> holes;
};

// Takes the server's addresses, ports, user ids and passwords, the TLS
// server name, REALITY's server name, public key and short id and the
// WebSocket Host header out of the outbound. False when the outbound has no
// shape that can safely be filled back: one that names another outbound, or
// a value whose conversion could differ in form from its placeholder's (an
// empty text, an address that is neither a plain IPv4 address nor a plain
// host name, a port that is not a number from 1 to 65535, a user id that is
// not a UUID written in full, a REALITY key that is not 32 bytes in
// unpadded URL-safe Base64, a short id that is not up to 8 pairs of
// hexadecimal digits, a value that holds a placeholder's text).
bool split(const Json &outbound, Split &out);

// A shape's converted message with the places of its placeholders.
class Template {
public:
    // Finds each placeholder exactly once, as a whole field of the message
    // (nested messages are followed down to it). False when one is missing,
    // found twice or inside a field that is not a message.
    bool locate(std::string message, const std::vector<Hole> &holes);
    // The message with the holes' real values in place of the placeholders.
    std::string fill(const std::vector<Hole> &holes) const;

private:
    std::string m_message;
    // Per hole, the index of the field at each level down to it.
    std::vector<std::vector<size_t>> m_paths;
};

} // namespace tavrine::engine::shape
