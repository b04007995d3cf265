// The arithmetic of the live traffic figures: successive counter samples of
// the core turned into speeds and totals through the server and direct, and
// into the bytes the day's counters get. The engine counts each outbound's
// upload and download together; the local inbound's two counters give the
// share that is upload.
#pragma once

#include "connection/CoreStats.h"

#include <QStringList>
#include <optional>

namespace tavrine {

class TrafficMeter {
public:
    struct Reading {
        qint64 proxyUp = 0; // bytes per second
        qint64 proxyDown = 0;
        qint64 directUp = 0;
        qint64 directDown = 0;
        qint64 proxyUpTotal = 0; // bytes since the engine started
        qint64 proxyDownTotal = 0;
        qint64 directUpTotal = 0;
        qint64 directDownTotal = 0;
        qint64 dayUp = 0; // what the day's counters get from this sample
        qint64 dayDown = 0;
    };

    // A new accounting period: no previous sample, the clock starting now.
    void reset(const QStringList &proxyTags, const QStringList &directTags, qint64 nowMs);
    // The previous sample is forgotten; the tags and the clock stay.
    void forget() { m_last.reset(); }

    // The tags to ask the core for: direct first, each once.
    QStringList tags() const;

    // One sample taken at nowMs. The first sample of a period only sets the
    // base line of the day's counters; a counter that went back (a
    // restarted engine) counts no bytes.
    Reading take(const CoreStats &stats, qint64 nowMs);

private:
    QStringList m_proxyTags;
    QStringList m_directTags;
    std::optional<CoreStats> m_last;
    qint64 m_lastMs = 0;
};

} // namespace tavrine
