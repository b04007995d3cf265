// What runs while a connection is up: the engine's counters once a second,
// turned into live speeds, totals and per-day traffic.
#include "connection/ConnectionManager.h"

#include "connection/CoreClient.h"
#include "connection/Neighbours.h"
#include "connection/PortOwner.h"
#include "model/AppPaths.h"
#include "engine/EngineConfigBuilder.h"
#include "traffic/TrafficStats.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace tavrine {

using conn::LogTag;

namespace {

// Resident memory of this program: the second field of /proc/self/statm.
qint64 processMemory()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The field counts pages: 5000 pages of 4096 bytes are 20480000 bytes. A missing field reads
    // as 0.
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Adds up the counters of the given outbounds; a tag the reply lacks counts as 0.
qint64 sumOver(const CoreStats &stats, const QStringList &tags)
{
    qint64 sum = 0;
    for (const QString &tag : tags)
        sum += stats.outbounds.value(tag, 0);
    return sum;
}

} // namespace

void ConnectionManager::monitor()
{
    if (m_activeConfig.isEmpty())
        return;
    startStats(m_activeConfig);
}

// Sorts the configuration's outbounds into direct and proxy tags, then starts polling without a
// baseline. The first sample therefore has nothing to subtract from.
void ConnectionManager::startStats(const QString &config)
{
    m_directTags = EngineConfigBuilder::directOutboundTags(config);
    m_proxyTags.clear();
    const QJsonArray outbounds =
        QJsonDocument::fromJson(config.toUtf8()).object().value(QLatin1String("outbounds")).toArray();
    for (const QJsonValue &value : outbounds) {
        const QJsonObject outbound = value.toObject();
        const QString protocol = outbound.value(QLatin1String("protocol")).toString();
        // These three protocols carry nothing to a proxy server, so they stay out of the proxy
        // sum. Other outbounds count as proxies if they have a tag, since counters are looked up
        // by tag.
        if (protocol == QLatin1String("freedom") || protocol == QLatin1String("blackhole")
            || protocol == QLatin1String("dns"))
            continue;
        const QString tag = outbound.value(QLatin1String("tag")).toString();
        if (!tag.isEmpty())
            m_proxyTags << tag;
    }
    m_lastStats.reset();
    m_pollCount = 0;
    m_lastPollMs = QDateTime::currentMSecsSinceEpoch();
    m_statsTimer.start();
}

void ConnectionManager::stopStats()
{
    ++m_exitIpSeq;
    if (!m_exitIp.isEmpty()) {
        m_exitIp.clear();
        emit exitIpChanged();
    }
    // A stopped timer also tells pollStats to drop the sample of a reply still on its way.
    m_statsTimer.stop();
    m_lastStats.reset();
}

void ConnectionManager::pollStats()
{
    // One request at a time: while the core is slow, ticks are skipped and the next sample spans a
    // longer time.
    if (m_statsPending)
        return;
    // Counts the polls sent, not the ticks, so skipped ticks put the flush off.
    if (++m_pollCount % 60 == 0)
        m_trafficStats.flush();
    m_statsPending = true;
    QStringList tags = m_directTags + m_proxyTags;
    // A tag found in both lists is asked for once.
    tags.removeDuplicates();
    m_core.stats(tags, whileAlive([this](const CoreStats &stats, const QString &error) {
                     // Cleared before the error check; otherwise one failed request would end
                     // polling for good.
                     m_statsPending = false;
                     if (!error.isEmpty())
                         return;
                     // Passed on even when polling has stopped meanwhile, unlike the traffic
                     // sample below.
                     if (!stats.cpuReport.isEmpty())
                         emit coreCpuReport(stats.cpuReport);
                     if (!m_statsTimer.isActive())
                         return;
                     takeSample(stats);
                 }));
}

// Turns running totals into rates by subtracting the previous sample and dividing by the time
// between them. It then publishes the figures, books the day's traffic, and only after that
// handles a core that has stopped, so the last bytes still count.
void ConnectionManager::takeSample(const CoreStats &stats)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The floor keeps two close samples from showing a spike: 50000 bytes after 100 ms give 250000
    // a second, not 500000.
    const double dt = qMax(0.2, (now - m_lastPollMs) / 1000.0);
    const qint64 proxyTotal = sumOver(stats, m_proxyTags);
    const qint64 directTotal = sumOver(stats, m_directTags);
    qint64 proxyDelta = proxyTotal;
    qint64 directDelta = directTotal;
    if (m_lastStats) {
        // A counter that went back, as after a restart of the core, gives 0 rather than a negative
        // speed.
        proxyDelta = qMax<qint64>(0, proxyTotal - sumOver(*m_lastStats, m_proxyTags));
        directDelta = qMax<qint64>(0, directTotal - sumOver(*m_lastStats, m_directTags));
    }
    const qint64 inbound = stats.uplink + stats.downlink;
    // An outbound's counter is one number for both directions, so the inbound's ratio splits it.
    // With uplink 20 and downlink 80 the share is 0.2, and a rate of 1000 becomes 200 up and 800
    // down. Before any inbound traffic, 0.1 is assumed.
    const double share = inbound > 0 ? double(stats.uplink) / double(inbound) : 0.1;

    const qint64 proxyRate = qint64(proxyDelta / dt);
    const qint64 directRate = qint64(directDelta / dt);
    const qint64 proxyUp = qint64(proxyRate * share);
    const qint64 directUp = qint64(directRate * share);
    const qint64 proxyUpTotal = qint64(proxyTotal * share);
    const qint64 directUpTotal = qint64(directTotal * share);
    // The down values are what remains after the up values, so rounding never makes the two differ
    // from their sum.
    m_traffic = QVariantMap {
        {QStringLiteral("proxyUp"), proxyUp},
        {QStringLiteral("proxyDown"), proxyRate - proxyUp},
        {QStringLiteral("directUp"), directUp},
        {QStringLiteral("directDown"), directRate - directUp},
        {QStringLiteral("proxyUpTotal"), proxyUpTotal},
        {QStringLiteral("proxyDownTotal"), proxyTotal - proxyUpTotal},
        {QStringLiteral("directUpTotal"), directUpTotal},
        {QStringLiteral("directDownTotal"), directTotal - directUpTotal},
        {QStringLiteral("appMemory"), processMemory()},
        {QStringLiteral("coreMemory"), stats.memory},
    };
    emit trafficChanged();

    // The first sample only sets the baseline: its totals may hold bytes from before polling
    // began, which are not booked to today.
    if (m_lastStats) {
        const qint64 bytes = proxyDelta + directDelta;
        const qint64 up = qint64(bytes * share);
        m_trafficStats.add(up, bytes - up, QDate::currentDate());
    }
    // Saved after the deltas are used; saved earlier, the next booking would compare the sample
    // with itself.
    m_lastStats = stats;
    m_lastPollMs = now;

    // Polling stops first, then a pending reconnect is called off, and the disconnect waits its
    // turn in the queue.
    if (!stats.running) {
        stopStats();
        conn::log(LogTag::Core, true, QStringLiteral("core stopped unexpectedly"));
        m_reconnectTimer.stop();
        m_options.skipRouting = false;
        enqueue([this](std::function<void()> done) { disconnectStep(std::move(done)); });
    }
}

// Five seconds after a TUN connect: does another program loop the tunnel's
// own connections back into it? Only for the connection that set the timer.
void ConnectionManager::checkInterception(qint64 since)
{
    // A differing start time means the timer belongs to an earlier connection, whose check no
    // longer matters.
    if (m_state != Connected || since != m_since || !m_activeMode || !m_activeMode->usesTun())
        return;
    const QStringList ours {QStringLiteral("tavrine-core"), QStringLiteral("sing-box"),
                            QStringLiteral("tun2proxy-bin")};
    std::optional<Interception::Finding> finding;
    // The variable puts a made-up finding in place of detection, so the warning can be seen
    // without such a program.
    if (qEnvironmentVariableIsSet("TAVRINE_DEBUG_INTERCEPT"))
        finding = Interception::Finding {
            QStringLiteral("Example Antivirus"), QStringLiteral("C:/Program Files/Example AV/netfilter.exe"), {}};
    else
        finding = Interception::detect(ours);
    if (!finding)
        return;
    // When the finding names none of our files, the list is filled from the folder the core runs
    // from, with those names that exist there.
    if (finding->ourFiles.isEmpty()) {
        const QString folder = m_core.viaService() ? AppPaths::serviceInstallDir() : AppPaths::coreDir();
        for (const QString &name : ours) {
            const QString path = folder + QLatin1Char('/') + name;
            if (QFile::exists(path))
                finding->ourFiles << QDir::toNativeSeparators(path);
        }
    }
    conn::log(
        LogTag::Tun, true,
        QStringLiteral("%1 (%2) sends Tavrine's connections back into the TUN").arg(finding->product, finding->file));
    emit trafficIntercepted(finding->product, QDir::toNativeSeparators(finding->file), finding->ourFiles);
}

} // namespace tavrine
