// Request lines: how both transports cut their input into lines, and the
// bound on a line's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrine::core {

// Longest request line. The largest configuration the desktop program
// builds, a server with a routing profile at its 1 MiB import bound (45,000
// rules), makes a line of 1.6 MB; a whole engine configuration from a
// provider is mostly far smaller. A line past this is no request of ours:
// read whole, a line costs the service about twelve times its size while it
// is checked, so any peer could take the memory.
constexpr size_t kMaxRequestLine = size_t(8) << 20;

// The decoder's message for a line refused by the bound: its length and the
// start of it.
std::string tooLongMessage(std::string_view start, size_t maxLine);

// Cuts a byte stream into lines ending in a line feed. A line that grows
// past the bound is refused as soon as it does: only its start is kept, for
// the message, and the rest is skipped up to its line feed.
class LineSplitter {
public:
    explicit LineSplitter(size_t maxLine = kMaxRequestLine)
        : m_max(maxLine)
    { }

    // onLine(std::string &&line) for every whole line, and
    // onTooLong(std::string message) once for every line past the bound, in
    // the order they come.
    template <typename OnLine, typename OnTooLong>
    void feed(std::string_view chunk, OnLine &&onLine, OnTooLong &&onTooLong)
    {
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (m_skipping) {
                // The refused line's rest is dropped unread.
            } else if (m_pending.size() + part.size() > m_max) {
                // Only what the message quotes; never more room.
                if (m_pending.size() < kKeptStart)
                    m_pending.append(part.substr(0, kKeptStart - m_pending.size()));
                onTooLong(tooLongMessage(m_pending, m_max));
                m_pending.clear();
                m_pending.shrink_to_fit();
                m_skipping = true;
            } else if (nl != std::string_view::npos && m_pending.empty()) {
                onLine(std::string(part));
            } else {
                // A long line gets its whole room at once: growing by
                // doubling would hold an old and a new copy at a time.
                const size_t need = m_pending.size() + part.size();
                if (need > m_pending.capacity() && need > kReserveFrom)
                    m_pending.reserve(m_max);
                m_pending.append(part);
                if (nl != std::string_view::npos) {
                    onLine(std::move(m_pending));
                    m_pending = std::string();
                }
            }
            if (nl == std::string_view::npos)
                return;
            m_skipping = false;
            chunk.remove_prefix(nl + 1);
        }
    }

    // The end of input: a last line without a line feed still counts.
    template <typename OnLine> void finish(OnLine &&onLine)
    {
        if (!m_pending.empty())
            onLine(std::move(m_pending));
        m_pending = std::string();
        m_skipping = false;
    }

    // Bytes of an unfinished line held now.
    size_t pending() const { return m_pending.size(); }
    // Whether the rest of a refused line is being skipped.
    bool skipping() const { return m_skipping; }

private:
    static constexpr size_t kKeptStart = 64;
    static constexpr size_t kReserveFrom = 1 << 20;
    size_t m_max;
    std::string m_pending;
    bool m_skipping = false;
};

} // namespace tavrine::core
