/*
 * Byte-wise text helpers that keep no state between calls. quote() copies or escapes ASCII itself
 * and asks utf8Length() about every other byte: a valid sequence is copied whole, anything else is
 * escaped one byte at a time. randomHex() is the one that depends on the system and can fail for
 * it.
 */
#include "base/Text.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/random.h>

namespace tavrine {

namespace {

// Length of the valid UTF-8 sequence at the start of text, 0 when invalid.
size_t utf8Length(std::string_view text)
{
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so text must not be empty; quote() calls this only with at
    // least one byte left.
    const unsigned char c = b(0);
    size_t len = 0;
    unsigned cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (text.size() < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: D0 BF gives 0x10, then 0x10 << 6 | 0x3F = 0x43F.
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // The lead byte alone still lets through overlong forms (E0 80 80), surrogates and values past
    // the Unicode range: F4 90 80 80 decodes to 0x110000.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    // C1 controls and the line/paragraph separators are not printable.
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
        return 0;
    return len;
}

} // namespace

std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const size_t len = utf8Length(text.substr(i));
        // Only one byte is consumed, since the next may start a valid sequence. The C1 control C2
        // 85 thus comes out as \xc2\x85.
        if (len == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    out += '"';
    return out;
}

std::string formatDuration(std::chrono::seconds duration)
{
    long long s = duration.count();
    std::string out;
    if (s < 0) {
        out = "-";
        s = -s;
    }
    // 3605 s gives h = 1, m = 60 % 60 = 0 and sec = 5; a nonzero hour forces the minutes out too,
    // hence "1h0m5s".
    const long long h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    if (h > 0)
        out += std::to_string(h) + "h";
    if (h > 0 || m > 0)
        out += std::to_string(m) + "m";
    out += std::to_string(sec) + "s";
    return out;
}

// The result points into the caller's text and must not outlive it; text of white space alone
// gives an empty view.
std::string_view trim(std::string_view text)
{
    const char *ws = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size check comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // Only A to Z change, whatever the locale, so the bytes of UTF-8 sequences stay intact.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string excerpt(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    // text[cut] is in range, as text is longer than max here. With "при" and max 3, byte 3 is a
    // continuation, so cut drops to 2 and "п…" results; the mark comes on top of max.
    size_t cut = max;
    // Back up over continuation bytes so no sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "…";
}

std::string randomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at got until the buffer is full.
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("no randomness");
        got += static_cast<size_t>(n);
    }
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace tavrine
