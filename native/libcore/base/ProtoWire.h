// A reader of the Protocol Buffers wire format: walks the fields of one
// message without knowing its schema.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrine::proto {

struct Field {
    uint64_t number = 0;
    int wireType = 0;
    uint64_t varint = 0; // wire type 0
    std::string_view bytes; // wire type 2
    std::string_view raw; // the whole field: key and value
    bool isBytes() const { return wireType == 2; }
};

class Reader {
public:
    explicit Reader(std::string_view message)
        : m_rest(message)
    { }

    // The next field; false at the end or at the first malformed field
    // (then ok() is false).
    bool next(Field &field);
    bool ok() const { return m_ok; }

private:
    bool varint(uint64_t &value);
    std::string_view m_rest;
    bool m_ok = true;
};

// The key and length of a length-delimited field, to be followed by its bytes.
std::string bytesFieldHead(uint64_t number, size_t length);

// A base-128 varint, and a field's key, as the engine writes them (shortest).
std::string varint(uint64_t value);
std::string fieldKey(uint64_t number, int wireType);

} // namespace tavrine::proto
