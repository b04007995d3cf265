#include "engine/OutboundShape.h"
#include "base/Text.h"

#include "base/ProtoWire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tavrine::engine::shape {

namespace {

// Placeholder texts carry this mark; a real value that does is not taken.
const std::string kMark = "tavrine-shape";
// Placeholder ports take three varint bytes, like most real ones, and the
// placeholder addresses' last byte counts the holes.
constexpr uint64_t kFirstPort = 47000;
constexpr size_t kMaxHoles = 200;
// Placeholder user ids begin so; a real id that does is not taken.
const std::string kIdPrefix = "00000000-7a5e-4000-8000-";
// Placeholder REALITY keys are these bytes and the hole's number; short ids
// this byte and the number.
const std::string kKeyMark = "tavrine-shape-reality-key-";
constexpr char kShortIdMark = '\x7a';

const char kUrlBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Unpadded URL-safe Base64, as the engine reads REALITY keys; false for
// any other text (padding, other letters, stray bits in the last one).
bool fromUrlBase64(const std::string &text, std::string &bytes)
{
    bytes.clear();
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const char *at = std::strchr(kUrlBase64, c);
        if (!c || !at)
            return false;
        bits = (bits << 6) | uint32_t(at - kUrlBase64);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(char((bits >> count) & 0xFF));
        }
    }
    return count < 6 && (bits & ((1u << count) - 1)) == 0;
}

std::string toUrlBase64(const std::string &bytes)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | uint8_t(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kUrlBase64[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0)
        out.push_back(kUrlBase64[(bits << (6 - count)) & 0x3F]);
    return out;
}

bool plainText(const std::string &s)
{
    // Printable ASCII reaches the converter byte for byte: the JSON writer
    // replaces invalid UTF-8, and proto3 leaves an empty text out.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; })
        && s.find(kMark) == std::string::npos;
}

// 8-4-4-4-12 lower-case hexadecimal digits.
bool fullUuid(const std::string &s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(c) || std::isupper(c))
            return false;
    }
    return true;
}

// A name the engine can't read as an IP address in any spelling: a letter
// or a dash somewhere, no colon or bracket.
bool hostName(const std::string &s)
{
    return plainText(s) && std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; })
        && std::any_of(s.begin(), s.end(), [](char c) { return c != '.' && !std::isdigit(static_cast<unsigned char>(c)); });
}

// The four bytes of an IPv4 address written the one plain way.
bool ipv4Bytes(const std::string &s, std::string &bytes)
{
    in_addr a {};
    char back[INET_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1 || !::inet_ntop(AF_INET, &a, back, sizeof back) || s != back)
        return false;
    bytes.assign(reinterpret_cast<const char *>(&a), 4);
    return true;
}

class Splitter {
public:
    explicit Splitter(std::vector<Hole> &holes)
        : m_holes(holes)
    { }

    bool ok() const { return m_ok; }

    void text(Json &parent, const char *key)
    {
        const auto it = parent.find(key);
        if (it == parent.end() || !it->is_string())
            return;
        const std::string value = it->get<std::string>();
        if (!plainText(value) || !room()) {
            m_ok = false;
            return;
        }
        const std::string placeholder = placeholderText();
        m_holes.push_back({false, placeholder, value});
        *it = placeholder;
    }

    // A user id: the engine writes it as the lower-case UUID it reads it
    // as, so only a UUID written in full, dashes in place, fills back the
    // same; a placeholder is a UUID too.
    void id(Json &parent)
    {
        const auto it = parent.find("id");
        if (it == parent.end() || !it->is_string())
            return;
        const std::string value = lower(it->get<std::string>());
        if (!fullUuid(value) || value.rfind(kIdPrefix, 0) == 0 || !room()) {
            m_ok = false;
            return;
        }
        const std::string number = std::to_string(m_holes.size() + 1);
        const std::string placeholder = kIdPrefix + std::string(36 - kIdPrefix.size() - number.size(), '0') + number;
        m_holes.push_back({false, placeholder, value});
        *it = placeholder;
    }

    void address(Json &parent)
    {
        const auto it = parent.find("address");
        if (it == parent.end() || !it->is_string())
            return;
        const std::string value = it->get<std::string>();
        std::string bytes;
        if (!room()) {
            m_ok = false;
        } else if (ipv4Bytes(value, bytes)) {
            const std::string placeholder = "198.18.251." + std::to_string(m_holes.size() + 1);
            std::string placeholderBytes;
            ipv4Bytes(placeholder, placeholderBytes);
            m_holes.push_back({false, placeholderBytes, bytes});
            *it = placeholder;
        } else if (hostName(value)) {
            text(parent, "address");
        } else {
            m_ok = false;
        }
    }

    // A REALITY public key: the engine writes the 32 bytes its text
    // stands for, so only a text that reads back to 32 bytes fills the same.
    void realityKey(Json &parent)
    {
        const auto it = parent.find("publicKey");
        if (it == parent.end() || !it->is_string())
            return;
        std::string bytes;
        if (!fromUrlBase64(it->get<std::string>(), bytes) || bytes.size() != 32
            || bytes.find(kKeyMark) != std::string::npos || !room()) {
            m_ok = false;
            return;
        }
        std::string placeholder = kKeyMark + std::to_string(m_holes.size() + 1);
        placeholder.resize(32, '.');
        m_holes.push_back({false, placeholder, bytes});
        *it = toUrlBase64(placeholder);
    }

    // A REALITY short id: up to 16 hexadecimal digits, in pairs, which the
    // engine writes as 8 bytes, zeros after the digits' own.
    void shortId(Json &parent)
    {
        const auto it = parent.find("shortId");
        if (it == parent.end() || !it->is_string())
            return;
        const std::string digits = it->get<std::string>();
        std::string bytes(8, '\0');
        const bool hex = digits.size() <= 16 && digits.size() % 2 == 0
            && std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex || !room()) {
            m_ok = false;
            return;
        }
        for (size_t i = 0; i < digits.size(); i += 2)
            bytes[i / 2] = char(std::stoi(digits.substr(i, 2), nullptr, 16));
        if (bytes[0] == kShortIdMark) {
            m_ok = false;
            return;
        }
        std::string placeholder(8, '\0');
        placeholder[0] = kShortIdMark;
        const size_t number = m_holes.size() + 1;
        placeholder[6] = char(number >> 8);
        placeholder[7] = char(number & 0xFF);
        static const char *hexDigits = "0123456789abcdef";
        std::string placeholderDigits;
        for (const char b : placeholder)
            placeholderDigits += {hexDigits[uint8_t(b) >> 4], hexDigits[uint8_t(b) & 0xF]};
        m_holes.push_back({false, placeholder, bytes});
        *it = placeholderDigits;
    }

    void port(Json &parent)
    {
        const auto it = parent.find("port");
        if (it == parent.end())
            return;
        if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 65535 || !room()) {
            m_ok = false;
            return;
        }
        const uint64_t placeholder = kFirstPort + m_holes.size();
        m_holes.push_back({true, proto::varint(placeholder), proto::varint(it->get<uint64_t>())});
        *it = placeholder;
    }

private:
    bool room() const { return m_holes.size() < kMaxHoles; }
    std::string placeholderText() const { return "h" + std::to_string(m_holes.size()) + "." + kMark + ".invalid"; }

    std::vector<Hole> &m_holes;
    bool m_ok = true;
};

Json *objectAt(Json &parent, const char *key)
{
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

bool pathTo(std::string_view message, size_t at, size_t length, bool varint, std::vector<size_t> &path)
{
    proto::Reader reader(message);
    proto::Field field;
    std::vector<proto::Field> fields;
    while (reader.next(field))
        fields.push_back(field);
    // A level that doesn't read to its end as a message would lose its tail
    // when rebuilt.
    if (!reader.ok())
        return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const proto::Field &f = fields[i];
        const size_t start = static_cast<size_t>(f.raw.data() - message.data());
        const size_t end = start + f.raw.size();
        if (at < start || at + length > end)
            continue;
        path.push_back(i);
        if (f.wireType == 0)
            return varint && at + length == end && proto::varint(f.varint).size() == length;
        if (!f.isBytes())
            return false;
        const size_t value = static_cast<size_t>(f.bytes.data() - message.data());
        if (!varint && at == value && length == f.bytes.size())
            return true;
        return at >= value && pathTo(f.bytes, at - value, length, varint, path);
    }
    return false;
}

std::string rebuild(std::string_view message, const std::vector<size_t> &path, size_t depth, const Hole &hole)
{
    proto::Reader reader(message);
    proto::Field field;
    std::string out;
    for (size_t i = 0; reader.next(field); ++i) {
        if (i != path[depth]) {
            out.append(field.raw);
        } else if (depth + 1 == path.size()) {
            out += proto::fieldKey(field.number, field.wireType);
            if (!hole.varint)
                out += proto::varint(hole.real.size());
            out += hole.real;
        } else {
            const std::string inner = rebuild(field.bytes, path, depth + 1, hole);
            out += proto::bytesFieldHead(field.number, inner.size()) + inner;
        }
    }
    return out;
}

} // namespace

bool split(const Json &outbound, Split &out)
{
    if (!outbound.is_object() || outbound.contains("proxySettings"))
        return false;
    out = Split {};
    out.shape = outbound;
    out.shape.erase("tag");
    Splitter holes(out.holes);
    if (Json *settings = objectAt(out.shape, "settings")) {
        for (const char *list : {"vnext", "servers"}) {
            const auto servers = settings->find(list);
            if (servers == settings->end() || !servers->is_array())
                continue;
            for (auto &server : *servers) {
                if (!server.is_object())
                    continue;
                holes.address(server);
                holes.port(server);
                holes.text(server, "password");
                const auto users = server.find("users");
                if (users == server.end() || !users->is_array())
                    continue;
                for (auto &user : *users)
                    if (user.is_object())
                        holes.id(user);
            }
        }
    }
    if (Json *stream = objectAt(out.shape, "streamSettings")) {
        if (Json *tls = objectAt(*stream, "tlsSettings"))
            holes.text(*tls, "serverName");
        // Servers of one list have keys and short ids of their own.
        if (Json *reality = objectAt(*stream, "realitySettings")) {
            holes.text(*reality, "serverName");
            holes.realityKey(*reality);
            holes.shortId(*reality);
        }
        // With more headers their order is the converter's own.
        if (Json *ws = objectAt(*stream, "wsSettings"))
            if (Json *headers = objectAt(*ws, "headers"); headers && headers->size() == 1)
                holes.text(*headers, "Host");
    }
    if (!holes.ok())
        return false;
    out.key = compact(out.shape);
    return true;
}

bool Template::locate(std::string message, const std::vector<Hole> &holes)
{
    m_message = std::move(message);
    m_paths.clear();
    for (const Hole &hole : holes) {
        const size_t at = m_message.find(hole.placeholder);
        if (at == std::string::npos || m_message.find(hole.placeholder, at + 1) != std::string::npos)
            return false;
        std::vector<size_t> path;
        if (!pathTo(m_message, at, hole.placeholder.size(), hole.varint, path))
            return false;
        m_paths.push_back(std::move(path));
    }
    return true;
}

std::string Template::fill(const std::vector<Hole> &holes) const
{
    // A field keeps its index when a value changes length, so each path
    // holds after the holes before it were filled.
    std::string message = m_message;
    for (size_t i = 0; i < holes.size() && i < m_paths.size(); ++i)
        message = rebuild(message, m_paths[i], 0, holes[i]);
    return message;
}

} // namespace tavrine::engine::shape
