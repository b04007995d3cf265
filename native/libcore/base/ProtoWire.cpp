/*
 * Reads and writes the basic pieces of the wire format. Reader consumes m_rest from the front, one
 * field per next(), and stops for good once m_ok is false. A field's views point into the message,
 * so the message's storage must outlive them. The free functions build keys, lengths and numbers
 * as strings of their own.
 */
#include "base/ProtoWire.h"

namespace tavrine::proto {

// A base-128 varint of at most 10 bytes.
bool Reader::varint(uint64_t &value)
{
    value = 0;
    for (int i = 0; i < 10; ++i) {
        if (m_rest.empty())
            return false;
        const auto b = static_cast<unsigned char>(m_rest.front());
        m_rest.remove_prefix(1);
        // Low groups come first: the bytes AC 02 give 0x2C, then 2 << 7, together 300.
        value |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

bool Reader::next(Field &field)
{
    if (m_rest.empty() || !m_ok)
        return false;
    const std::string_view start = m_rest;
    uint64_t key = 0;
    if (!varint(key)) {
        m_ok = false;
        return false;
    }
    field = Field {};
    // A key of 0x12 is 18, which splits into number 2 and wire type 2.
    field.number = key >> 3;
    field.wireType = static_cast<int>(key & 7);
    uint64_t length = 0;
    switch (field.wireType) {
    case 0:
        m_ok = varint(field.varint);
        break;
    case 1:
    case 5:
        // A fixed-size value is skipped, not decoded; the caller finds its bytes at the end of
        // raw.
        length = field.wireType == 1 ? 8 : 4;
        m_ok = m_rest.size() >= length;
        if (m_ok)
            m_rest.remove_prefix(length);
        break;
    case 2:
        m_ok = varint(length) && length <= m_rest.size();
        if (m_ok) {
            field.bytes = m_rest.substr(0, length);
            m_rest.remove_prefix(length);
        }
        break;
    default:
        // Any other wire type, groups included, ends the reading, as nothing here knows how far to
        // skip.
        m_ok = false;
    }
    if (m_ok)
        field.raw = start.substr(0, start.size() - m_rest.size());
    return m_ok;
}

namespace {
void appendVarint(std::string &out, uint64_t value)
{
    // 300 becomes AC 02; 0 skips the loop and is still written, as one zero byte.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}
} // namespace

std::string bytesFieldHead(uint64_t number, size_t length)
{
    std::string out;
    appendVarint(out, (number << 3) | 2);
    appendVarint(out, length);
    return out;
}

std::string varint(uint64_t value)
{
    std::string out;
    appendVarint(out, value);
    return out;
}

std::string fieldKey(uint64_t number, int wireType)
{
    // wireType must be 0 to 7, or its higher bits would run into the number.
    return varint((number << 3) | static_cast<uint64_t>(wireType));
}

} // namespace tavrine::proto
