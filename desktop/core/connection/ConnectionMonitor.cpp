/*
 * Keeps watch over a running connection and reports what it finds by signals. The order of calls
 * matters: setActive() stores the configuration and mode, and monitor() starts the timer and
 * checks from that record, or does nothing when it is empty. The timer drives pollStats(), whose
 * reply passes through takeSample() into the traffic map, the day's totals and the DNS verdict.
 * Replies come back later, so m_statsPending, m_exitIpSeq and whileAlive() guard against
 * overlapping, outdated and orphaned ones. stop() ends the work but keeps the configuration and
 * the last traffic map, which have their own clearing calls.
 */
#include "connection/ConnectionMonitor.h"

#include "connection/CoreClient.h"
#include "connection/Neighbours.h"
#include "connection/PortOwner.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/steps/DesktopConfig.h"
#include "model/AppPaths.h"
#include "settings/Settings.h"
#include "traffic/TrafficStats.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>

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
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    // statm counts in pages, hence the factor: 1200 pages of 4096 bytes give 4915200 bytes. A
    // missing field reads as 0, the same result as a file that can't be opened.
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Every outbound that carries traffic to a server, in the configuration's
// order (a tag may come twice; it is asked for once).
QStringList proxyOutboundTags(const QString &config)
{
    QStringList tags;
    // Text that isn't a JSON object, or has no "outbounds" array, ends as an empty array and so as
    // an empty tag list, not as an error.
    const QJsonArray outbounds =
        QJsonDocument::fromJson(config.toUtf8()).object().value(QLatin1String("outbounds")).toArray();
    for (const QJsonValue &value : outbounds) {
        const QJsonObject outbound = value.toObject();
        const QString protocol = outbound.value(QLatin1String("protocol")).toString();
        // These three protocols reach no proxy server. Anything else counts as one, even an
        // outbound without a protocol: vless "a", freedom "b" and trojan "c" give the tags "a" and
        // "c".
        if (protocol == QLatin1String("freedom") || protocol == QLatin1String("blackhole")
            || protocol == QLatin1String("dns"))
            continue;
        const QString tag = outbound.value(QLatin1String("tag")).toString();
        if (!tag.isEmpty())
            tags << tag;
    }
    return tags;
}

// The probe's language: what the watched inbound speaks.
CoreWatchdog::Speaks speaksOf(const QString &config)
{
    const std::optional<QNetworkProxy> proxy = DesktopConfig::loopbackProxy(config);
    // Without a loopback proxy in the configuration the answer falls back to Socks.
    return proxy && proxy->type() == QNetworkProxy::HttpProxy ? CoreWatchdog::Speaks::Http
                                                              : CoreWatchdog::Speaks::Socks;
}

} // namespace

ConnectionMonitor::ConnectionMonitor(Settings &settings, TrafficStats &trafficStats, CoreClient &core, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_trafficStats(trafficStats)
    , m_core(core)
{
    // These defaults are public members, so they can be replaced after construction; clock is read
    // on each use, not stored as a value.
    clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    exitIpUrls = {QStringLiteral("https://1.1.1.1/cdn-cgi/trace"), QStringLiteral("https://api.ipify.org")};
    tunInterface = DesktopConfig::TunName;

    m_statsTimer.setInterval(1000);
    connect(&m_statsTimer, &QTimer::timeout, this, &ConnectionMonitor::pollStats);
    connect(&m_watchdog, &CoreWatchdog::hung, this, &ConnectionMonitor::hung);
    connect(&m_serverCheck, &ServerCheck::unanswered, this, [this] {
        // A wake's recovery decides about the connection itself.
        if (!connected() || recovering())
            return;
        conn::log(LogTag::Core, true,
                  QStringLiteral("%1 requests in a row through the server went unanswered: the server is down")
                      .arg(m_serverCheck.failures()));
        emit serverUnanswered();
    });
    // Switching the setting either way ends here: lookupExitIp() first clears the address, then
    // looks it up again only if the setting is now on.
    connect(&m_settings, &Settings::changed, this, [this](const QString &key) {
        if (key == SettingsKey::MainStats)
            lookupExitIp();
    });
}

void ConnectionMonitor::setActive(const QString &config, TunnelMode mode)
{
    m_activeConfig = config;
    m_activeMode = mode;
}

// Without the record monitor() does nothing, checkTunnel() answers false and checkInterception()
// returns early.
void ConnectionMonitor::clearActive()
{
    m_activeConfig.clear();
    m_activeMode.reset();
}

void ConnectionMonitor::clearTraffic()
{
    m_traffic.clear();
    emit trafficChanged();
}

// Signals only a real change, so stop() and lookupExitIp() can both clear an address that is
// already empty without waking the listeners.
void ConnectionMonitor::setExitIp(const QVariantMap &exitIp)
{
    if (m_exitIp == exitIp)
        return;
    m_exitIp = exitIp;
    emit exitIpChanged();
}

// ---- counters ----

void ConnectionMonitor::monitor()
{
    if (m_activeConfig.isEmpty())
        return;
    startStats(m_activeConfig);
    // A port of 0 or less means there is no inbound to probe, and the watchdog stays off while the
    // counters still run.
    const int port = DesktopConfig::watchPort(m_activeConfig);
    if (port > 0) {
        m_watchdog.start(port, speaksOf(m_activeConfig));
        conn::log(LogTag::Core, false, QStringLiteral("core watchdog on 127.0.0.1:%1").arg(port));
    }
    // Every mode asks the server itself: the DNS verdict of the tunnel
    // modes is taken once, early, and a server that stops later would go
    // unnoticed under a green shield.
    if (m_activeMode) {
        if (const std::optional<QNetworkProxy> proxy = DesktopConfig::serverCheckProxy(m_activeConfig))
            m_serverCheck.start(*proxy, checkUrl());
    }
    // This needs connected() to be true already; called earlier, it would just leave the address
    // empty.
    lookupExitIp();
}

QUrl ConnectionMonitor::checkUrl() const
{
    const QUrl url(m_settings.text(SettingsKey::PingUrl).trimmed());
    const QString scheme = url.scheme();
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    return QUrl(Settings::DefaultPingUrl);
}

void ConnectionMonitor::startStats(const QString &config)
{
    m_meter.reset(proxyOutboundTags(config), EngineConfigBuilder::directOutboundTags(config), clock());
    m_pollCount = 0;
    // The DNS verdict is only wanted where the tunnel carries the system's
    // DNS.
    m_dnsSettled = !(m_activeMode && m_activeMode->usesTun());
    m_statsTimer.start();
}

void ConnectionMonitor::stop()
{
    // Raising the number outdates a lookup still under way, so its late reply can't fill in the
    // address that is cleared next.
    ++m_exitIpSeq;
    setExitIp({});
    m_watchdog.stop();
    m_serverCheck.stop();
    m_statsTimer.stop();
    m_meter.forget();
}

void ConnectionMonitor::pollStats()
{
    // One request at a time: a slow core makes polls fall out.
    if (m_statsPending)
        return;
    // Polls dropped above aren't counted, so at one poll a second the day's traffic is flushed
    // about once a minute, and less often when the core is slow.
    if (++m_pollCount % 60 == 0)
        m_trafficStats.flush();
    // Set before the request goes out, so that the reply, however soon it comes, is what clears
    // it.
    m_statsPending = true;
    m_core.stats(m_meter.tags(), whileAlive([this](const CoreStats &stats, const QString &error) {
                     // Cleared before the error check: otherwise one failed request would block
                     // all later polls.
                     m_statsPending = false;
                     if (!error.isEmpty())
                         return;
                     if (!stats.cpuReport.isEmpty())
                         emit coreCpuReport(stats.cpuReport);
                     // The reply may arrive after stop(). Its counters must not bring back traffic
                     // or report a stopped engine for a connection that is already given up; the
                     // CPU report above is passed on regardless.
                     if (!m_statsTimer.isActive())
                         return;
                     takeSample(stats);
                 }));
}

void ConnectionMonitor::takeSample(const CoreStats &stats)
{
    // One reading of the clock serves both the meter and the DNS verdict. since() must use the
    // same scale, milliseconds since the epoch by default, for the difference below to make sense.
    const qint64 now = clock();
    const TrafficMeter::Reading r = m_meter.take(stats, now);
    m_traffic = QVariantMap {
        {QStringLiteral("proxyUp"), r.proxyUp},
        {QStringLiteral("proxyDown"), r.proxyDown},
        {QStringLiteral("directUp"), r.directUp},
        {QStringLiteral("directDown"), r.directDown},
        {QStringLiteral("proxyUpTotal"), r.proxyUpTotal},
        {QStringLiteral("proxyDownTotal"), r.proxyDownTotal},
        {QStringLiteral("directUpTotal"), r.directUpTotal},
        {QStringLiteral("directDownTotal"), r.directDownTotal},
        {QStringLiteral("appMemory"), processMemory()},
        {QStringLiteral("coreMemory"), stats.memory},
    };
    emit trafficChanged();
    m_trafficStats.add(r.dayUp, r.dayDown, QDate::currentDate());

    if (!stats.running) {
        // Stopping comes before the signal, so a handler already finds watching() false and may
        // start a new connection without this call stopping it afterwards.
        stop();
        emit engineStopped();
        return;
    }
    if (m_dnsSettled || !connected())
        return;
    const int verdict = dnsVerdict(now - since(), stats.dnsAnswered, stats.dnsFailed);
    if (verdict == 0)
        return;
    // Settled before the signal, so the verdict falls at most once per startStats(). A positive
    // one just ends the waiting, without a signal.
    m_dnsSettled = true;
    if (verdict < 0) {
        conn::log(LogTag::Tun, true,
                  QStringLiteral("all %1 DNS queries through the tunnel failed: the server is down or DNS is blocked")
                      .arg(stats.dnsFailed));
        emit dnsUnanswered();
    }
}

int ConnectionMonitor::dnsVerdict(qint64 elapsedMs, qint64 answered, qint64 failed)
{
    if (answered >= 1)
        return 1;
    // This test must stay ahead of the 60-second one. With no answers, 5 failures at 20 s give -1
    // and 4 give 0; at 60 s, 5 failures still give -1, while 4 give 1 and the question is dropped.
    if (elapsedMs >= 20000 && failed >= 5)
        return -1;
    if (elapsedMs >= 60000)
        return 1;
    return 0;
}

// ---- exit address ----

void ConnectionMonitor::lookupExitIp()
{
    // Each call outdates the one before it, so of several overlapping lookups only the newest may
    // set the address.
    const int gen = ++m_exitIpSeq;
    setExitIp({});
    if (!m_settings.flag(SettingsKey::MainStats) || !connected())
        return;
    // Only through the engine: a lookup past it would tell the wrong address.
    const std::optional<QNetworkProxy> proxy = DesktopConfig::loopbackProxy(m_activeConfig);
    if (!proxy)
        return;
    // The proxy is set on the manager, so each lookup gets its own. tryExitIp() takes it over and
    // deletes it on every path that ends the lookup.
    auto *network = new QNetworkAccessManager(this);
    network->setProxy(*proxy);
    tryExitIp(network, 0, gen);
}

void ConnectionMonitor::tryExitIp(QNetworkAccessManager *network, int urlIndex, int gen)
{
    // The end of the list means no endpoint gave an address; it stays empty as lookupExitIp() left
    // it.
    if (urlIndex >= exitIpUrls.size()) {
        network->deleteLater();
        return;
    }
    QNetworkRequest request {QUrl(exitIpUrls.at(urlIndex))};
    request.setTransferTimeout(exitIpTimeoutMs);
    QNetworkReply *reply = network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, network, reply, urlIndex, gen] {
        reply->deleteLater();
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        const QVariantMap exitIp = DesktopConfig::parseExitIp(body);
        // An outdated lookup ends here even without a result, instead of going on to the next
        // endpoint. A current one goes on until a reply parses: with two endpoints, index 0, then
        // 1, then the exit at 2.
        if (gen != m_exitIpSeq || !exitIp.isEmpty()) {
            if (gen == m_exitIpSeq)
                setExitIp(exitIp);
            network->deleteLater();
            return;
        }
        tryExitIp(network, urlIndex + 1, gen);
    });
}

// ---- after a wake, after a tunnel connect ----

void ConnectionMonitor::checkTunnel(std::function<void(bool)> done)
{
    // Here done runs before checkTunnel() returns, while further down it runs from a reply, so the
    // caller must be ready for both.
    if (!connected() || m_activeConfig.isEmpty() || !m_activeMode) {
        done(false);
        return;
    }
    // No tags are asked for, as only the running flag matters here.
    m_core.stats(
        {}, whileAlive([this, done](const CoreStats &stats, const QString &error) {
            if (!error.isEmpty() || !stats.running) {
                conn::log(LogTag::Core, false,
                          QStringLiteral("after the wake the core isn't running")
                              + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
                done(false);
                return;
            }
            // The mode is looked at again because it may have been cleared while the reply was on
            // its way. Without a TUN the loopback inbound is probed; with no port to probe, the
            // running engine is proof enough.
            if (!m_activeMode || !m_activeMode->usesTun()) {
                const int port = DesktopConfig::watchPort(m_activeConfig);
                if (port > 0)
                    CoreWatchdog::probeOnce(this, port, speaksOf(m_activeConfig), m_watchdog.probeTimeoutMs, done);
                else
                    done(true);
                return;
            }
            const QNetworkInterface adapter = QNetworkInterface::interfaceFromName(tunInterface);
            if (adapter.isValid() && adapter.flags().testFlag(QNetworkInterface::IsUp)) {
                done(true);
                return;
            }
            conn::log(LogTag::Tun, false,
                      QStringLiteral("after the wake the core runs but the %1 adapter is gone").arg(tunInterface));
            done(false);
        }));
}

void ConnectionMonitor::scheduleInterceptionCheck(qint64 since)
{
    QTimer::singleShot(interceptionDelayMs, this, [this, since] { checkInterception(since); });
}

void ConnectionMonitor::checkInterception(qint64 sinceMs)
{
    // The start time identifies the connection: after a reconnect within the delay since() returns
    // another value, and the check planned for the old connection does nothing.
    if (!connected() || sinceMs != since() || !m_activeMode || !m_activeMode->usesTun())
        return;
    const QStringList ours {QStringLiteral("tavrine-core"), QStringLiteral("sing-box"),
                            QStringLiteral("tun2proxy-bin")};
    std::optional<Interception::Finding> finding;
    // With this variable set, even to an empty value, the made-up finding replaces the detection,
    // so the warning can be seen without such a program. Its empty file list also exercises the
    // fallback below.
    if (qEnvironmentVariableIsSet("TAVRINE_DEBUG_INTERCEPT"))
        finding = Interception::Finding {
            QStringLiteral("Example Antivirus"), QStringLiteral("C:/Program Files/Example AV/netfilter.exe"), {}};
    else
        finding = Interception::detect(ours);
    if (!finding)
        return;
    // When the finding names none of our files, the list is built from those that exist in the
    // folder the core runs from. It can still end up empty.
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
