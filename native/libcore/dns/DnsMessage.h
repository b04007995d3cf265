// The DNS wire format, as far as the core's DNS outbound needs it: the
// header and first question of a query, the address answers of a reply,
// and replies built from addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAAAA = 28;
inline constexpr uint16_t kClassIN = 1;
inline constexpr uint16_t kRcodeServerFailure = 2;
// Replies are built in a buffer of this size; answers that don't fit are
// left out.
inline constexpr size_t kMaxReply = 8192;

struct Question {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t type = 0;
    // Dotted, ending in "." ("example.com.", the root is ".").
    std::string name;
};

// The header and first question; false with the reason ("parser start" or
// "question: ...") when the message isn't a DNS query.
bool parseQuestion(std::string_view message, Question &out, std::string &error);

struct Answer {
    uint16_t rcode = 0;
    uint32_t ttl = 0;
    // Raw addresses: 4 bytes for A, 16 for AAAA.
    std::vector<std::string> addresses;
};

// The response code and the A/AAAA records of a reply; false when it isn't
// a readable DNS reply.
bool parseAnswer(std::string_view message, Answer &out);

// A reply to the question: response, authoritative, recursion desired and
// available, the response code, the question and the address records (for
// A every IPv4 and IPv4-mapped address, for AAAA every IPv6 address and the
// mapped form of every IPv4 one). Empty when the name can't be written.
std::string buildReply(const Question &question, uint16_t rcode, uint32_t ttl,
                       const std::vector<std::string> &addresses);

// A query for name with the given id and type (tests and probes).
std::string buildQuery(uint16_t id, const std::string &name, uint16_t type);

// The name as written in a question: labels with their lengths, ending in
// the root; empty when a label is empty or longer than 63 bytes or the name
// longer than 255.
std::string encodeName(const std::string &dotted);

} // namespace tavrine::dns
