/*
 * Turns cumulative core counters into speeds, running totals and daily increments. Each sample is
 * summed per tag group, compared with the stored one, divided by the elapsed time and split into
 * upload and download. It then becomes the base for the next, so samples must arrive in time
 * order, after a reset that sets tags and clock.
 */
#include "connection/TrafficMeter.h"

#include <QtGlobal>

namespace tavrine {

namespace {

// A tag listed twice counts twice, as the tag lists are kept as read.
qint64 sumOver(const CoreStats &stats, const QStringList &tags)
{
    qint64 sum = 0;
    for (const QString &tag : tags)
        sum += stats.outbounds.value(tag, 0);
    return sum;
}

qint64 upPart(qint64 bytes, double share)
{
    return qint64(double(bytes) * share);
}

} // namespace

void TrafficMeter::reset(const QStringList &proxyTags, const QStringList &directTags, qint64 nowMs)
{
    m_proxyTags = proxyTags;
    m_directTags = directTags;
    m_last.reset();
    m_lastMs = nowMs;
}

QStringList TrafficMeter::tags() const
{
    QStringList tags = m_directTags + m_proxyTags;
    tags.removeDuplicates();
    return tags;
}

TrafficMeter::Reading TrafficMeter::take(const CoreStats &stats, qint64 nowMs)
{
    // A sample right after the previous one must not blow the speed up.
    const double seconds = qMax(0.2, double(nowMs - m_lastMs) / 1000.0);
    const qint64 proxyTotal = sumOver(stats, m_proxyTags);
    const qint64 directTotal = sumOver(stats, m_directTags);
    // Without a previous sample the whole totals serve as deltas for the speeds.
    qint64 proxyDelta = proxyTotal;
    qint64 directDelta = directTotal;
    if (m_last) {
        // The clamp acts on the group's sum: 5000 falling to 300 gives 0, and the next sample
        // counts from 300.
        proxyDelta = qMax<qint64>(0, proxyTotal - sumOver(*m_last, m_proxyTags));
        directDelta = qMax<qint64>(0, directTotal - sumOver(*m_last, m_directTags));
    }
    const qint64 inbound = stats.uplink + stats.downlink;
    // Without inbound counters (the proxy modes) a tenth counts as upload.
    const double share = inbound > 0 ? double(stats.uplink) / double(inbound) : 0.1;

    Reading r;
    const qint64 proxyRate = qint64(double(proxyDelta) / seconds);
    const qint64 directRate = qint64(double(directDelta) / seconds);
    r.proxyUp = upPart(proxyRate, share);
    // Taking the remainder keeps both parts adding up despite truncation: 1001 at share 0.3 gives
    // 300 and 701.
    r.proxyDown = proxyRate - r.proxyUp;
    r.directUp = upPart(directRate, share);
    r.directDown = directRate - r.directUp;
    r.proxyUpTotal = upPart(proxyTotal, share);
    r.proxyDownTotal = proxyTotal - r.proxyUpTotal;
    r.directUpTotal = upPart(directTotal, share);
    r.directDownTotal = directTotal - r.directUpTotal;
    if (m_last) {
        const qint64 bytes = proxyDelta + directDelta;
        r.dayUp = upPart(bytes, share);
        r.dayDown = bytes - r.dayUp;
    }
    m_last = stats;
    m_lastMs = nowMs;
    return r;
}

} // namespace tavrine
