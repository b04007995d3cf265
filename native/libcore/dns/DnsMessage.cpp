/*
 * Turns DNS messages into structs and back, working on bytes in network order. The two parsers
 * walk a message with one position, which readName moves past each name, and give up at the first
 * field that would run past the end. buildReply works the other way: it writes the question
 * through encodeName and lets the name of each record point back to it. Failure shows as false or
 * an empty string, and nothing is kept between calls.
 */
#include "dns/DnsMessage.h"

namespace tavrine::dns {

namespace {

constexpr size_t kHeader = 12;

// Doesn't check its range: the caller makes sure that at + 1 lies inside the message. The casts to
// uint8_t keep bytes from 0x80 up from turning negative where char is signed.
uint16_t read16(std::string_view m, size_t at)
{
    return uint16_t((uint8_t(m[at]) << 8) | uint8_t(m[at + 1]));
}

uint32_t read32(std::string_view m, size_t at)
{
    return (uint32_t(read16(m, at)) << 16) | read16(m, at + 2);
}

void put16(std::string &out, uint16_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v & 0xff));
}

void put32(std::string &out, uint32_t v)
{
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v & 0xffff));
}

// Reads the name at pos (following compression pointers) and moves pos past
// it in the message. Pointers may only go backwards, so no loop is possible.
bool readName(std::string_view m, size_t &pos, std::string &name, std::string &error)
{
    name.clear();
    size_t at = pos;
    bool jumped = false;
    // Each pointer must lead below this bound, which then drops to its target. A name at 40 may
    // point to 20, and a pointer met from there must lead below 20.
    size_t limit = at;
    for (;;) {
        if (at >= m.size()) {
            error = "name runs past the message";
            return false;
        }
        const uint8_t len = uint8_t(m[at]);
        if ((len & 0xc0) == 0xc0) {
            if (at + 1 >= m.size()) {
                error = "name runs past the message";
                return false;
            }
            const size_t target = read16(m, at) & 0x3fff;
            // The caller goes on behind the first pointer's two bytes, however far the jumps lead.
            if (!jumped)
                pos = at + 2;
            if (target >= limit) {
                error = "bad compression pointer";
                return false;
            }
            jumped = true;
            limit = target;
            at = target;
            continue;
        }
        // Top bits 01 and 10 are neither a length nor a pointer. Past this check a length is at
        // most 63.
        if (len & 0xc0) {
            error = "bad label";
            return false;
        }
        if (len == 0) {
            if (!jumped)
                pos = at + 1;
            if (name.empty())
                name = ".";
            return true;
        }
        if (at + 1 + len > m.size()) {
            error = "name runs past the message";
            return false;
        }
        name.append(m.substr(at + 1, len));
        name.push_back('.');
        if (name.size() > 255) {
            error = "name too long";
            return false;
        }
        at += 1 + len;
    }
}

} // namespace

// "example.com." becomes 7, example, 3, com, 0: 13 bytes. The closing dot may be missing, and an
// empty result can only mean a bad name because the root gives one zero byte.
std::string encodeName(const std::string &dotted)
{
    std::string out;
    if (dotted == "." || dotted.empty())
        return std::string(1, '\0');
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        const size_t len = dot - start;
        if (len == 0 || len > 63)
            return {};
        out.push_back(char(len));
        out.append(dotted, start, len);
        start = dot + 1;
    }
    out.push_back('\0');
    return out.size() > 255 ? std::string() : out;
}

bool parseQuestion(std::string_view m, Question &out, std::string &error)
{
    if (m.size() < kHeader) {
        error = "parser start: message shorter than its header";
        return false;
    }
    out.id = read16(m, 0);
    out.flags = read16(m, 2);
    if (read16(m, 4) == 0) {
        error = "question: no question";
        return false;
    }
    size_t pos = kHeader;
    std::string why;
    if (!readName(m, pos, out.name, why)) {
        error = "question: " + why;
        return false;
    }
    // Type and class take two bytes apiece; the class isn't looked at.
    if (pos + 4 > m.size()) {
        error = "question: message ends in the question";
        return false;
    }
    out.type = read16(m, pos);
    return true;
}

bool parseAnswer(std::string_view m, Answer &out)
{
    if (m.size() < kHeader || !(read16(m, 2) & 0x8000))
        return false;
    out = {};
    out.rcode = read16(m, 2) & 0x0f;
    const uint16_t questions = read16(m, 4);
    const uint16_t answers = read16(m, 6);
    size_t pos = kHeader;
    std::string name, error;
    for (uint16_t i = 0; i < questions; ++i) {
        if (!readName(m, pos, name, error) || pos + 4 > m.size())
            return false;
        pos += 4;
    }
    bool firstTtl = true;
    for (uint16_t i = 0; i < answers; ++i) {
        // Ten bytes come before the data: type 2, class 2, lifetime 4, length 2.
        if (!readName(m, pos, name, error) || pos + 10 > m.size())
            return false;
        const uint16_t type = read16(m, pos);
        const uint32_t ttl = read32(m, pos + 4);
        const uint16_t length = read16(m, pos + 8);
        pos += 10;
        if (pos + length > m.size())
            return false;
        // Other records, such as a CNAME, are stepped over by their length and leave the lifetime
        // alone.
        if ((type == kTypeA && length == 4) || (type == kTypeAAAA && length == 16)) {
            out.addresses.emplace_back(m.substr(pos, length));
            // The shortest lifetime of the records is the answer's.
            if (firstTtl || ttl < out.ttl)
                out.ttl = ttl;
            firstTtl = false;
        }
        pos += length;
    }
    return true;
}

std::string buildReply(const Question &q, uint16_t rcode, uint32_t ttl, const std::vector<std::string> &addresses)
{
    const std::string name = encodeName(q.name);
    if (name.empty())
        return {};
    // The length is given because the text starts with NUL bytes, which would otherwise end it at
    // once.
    static const std::string mapped("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
    std::vector<std::string> records;
    for (const auto &a : addresses) {
        if (q.type == kTypeA) {
            if (a.size() == 4)
                records.push_back(a);
            else if (a.size() == 16 && a.compare(0, 12, mapped) == 0)
                records.push_back(a.substr(12));
        } else if (q.type == kTypeAAAA) {
            if (a.size() == 16)
                records.push_back(a);
            else if (a.size() == 4)
                records.push_back(mapped + a);
        }
    }
    std::string out;
    put16(out, q.id);
    // Response, authoritative, the query's recursion desired, recursion
    // available.
    put16(out, uint16_t(0x8000 | 0x0400 | (q.flags & 0x0100) | 0x0080 | (rcode & 0x0f)));
    put16(out, 1);
    put16(out, 0); // answers, set below
    put16(out, 0);
    put16(out, 0);
    out += name;
    put16(out, q.type);
    put16(out, kClassIN);
    uint16_t count = 0;
    for (const auto &r : records) {
        // 12 is the fixed part of a record: name pointer 2, type 2, class 2, lifetime 4, length 2.
        if (out.size() + 12 + r.size() > kMaxReply)
            break;
        // This gives 0xc00c: the two top bits mark a pointer and the rest is offset 12, where the
        // question starts.
        put16(out, 0xc000 | kHeader); // the question's name
        put16(out, q.type);
        put16(out, kClassIN);
        put32(out, ttl);
        put16(out, uint16_t(r.size()));
        out += r;
        ++count;
    }
    // Bytes 6 and 7 hold the answer count, known only now that some records may have been left
    // out.
    out[6] = char(count >> 8);
    out[7] = char(count & 0xff);
    return out;
}

std::string buildQuery(uint16_t id, const std::string &name, uint16_t type)
{
    std::string out;
    put16(out, id);
    put16(out, 0x0100);
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    out += encodeName(name);
    put16(out, type);
    put16(out, kClassIN);
    return out;
}

} // namespace tavrine::dns
