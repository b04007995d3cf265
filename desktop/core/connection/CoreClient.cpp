/*
 * Turns calls for the core into one-line JSON requests and turns the replies back into typed
 * values, where an empty error text means success. Typed operations build the parameters, call()
 * adds id and method, and m_viaService decides at that moment which transport carries the line. In
 * service mode useService(true) leads to sayHello(), whose reply starts the timer that drives
 * beat(); a reply that announces a restart leads to waitForRestart(), which greets again once the
 * service is back. Replies arrive later, so the hello and heartbeat handlers check the mode again
 * before they touch shared state. setExecutable() belongs before the first hello, which carries a
 * hash of that file.
 */
#include "connection/CoreClient.h"

#include "connection/CoreReply.h"
#include "connection/Neighbours.h"
#include "model/AppPaths.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <memory>

namespace tavrine {

namespace {

// In milliseconds; setup, version, stop and check pass 0 and so get this limit.
constexpr int kDefaultTimeoutMs = 30000;

using corereply::integral;

} // namespace

// Shared by the poll closure, the ping replies and the timers. Since poll captures the pointer to
// its own struct, only clearing poll breaks the cycle and lets the struct be freed.
struct CoreClient::RestartWait {
    // Counts answered pings until the first miss, then starts over and counts the misses.
    int tries = 0;
    bool wentDown = false;
    // Runs from the start of the wait, not from the moment the service went down.
    QElapsedTimer elapsed;
    // Holds the wait itself; cleared when the wait ends.
    std::function<void()> poll;
};

// stats() calls this for failed requests too, so it has to cope with an object that lacks the
// fields: "running" then reads as false and the outbound loop has nothing to visit.
CoreStats CoreStats::fromResult(const QJsonObject &result)
{
    CoreStats stats;
    stats.running = result.value(QLatin1String("running")).toBool(false);
    stats.uplink = integral(result.value(QLatin1String("uplink")), 0);
    stats.downlink = integral(result.value(QLatin1String("downlink")), 0);
    stats.dnsAnswered = integral(result.value(QLatin1String("dnsAnswered")), 0);
    stats.dnsFailed = integral(result.value(QLatin1String("dnsFailed")), 0);
    stats.memory = integral(result.value(QLatin1String("memory")), 0);
    stats.cpuReport = result.value(QLatin1String("cpuReport")).toString();
    const QJsonObject outbounds = result.value(QLatin1String("outbounds")).toObject();
    for (auto it = outbounds.begin(); it != outbounds.end(); ++it)
        stats.outbounds.insert(it.key(), integral(it.value(), 0));
    return stats;
}

// The client id is a random UUID written as 32 hex digits. It stays the same for the life of the
// object, so hello and the heartbeats name the same client.
CoreClient::CoreClient(QObject *parent)
    : QObject(parent)
    , m_clientId(QUuid::createUuid().toString(QUuid::Id128))
{
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &CoreClient::beat);
    // An exit reported once the service is in use is not passed on, because the child no longer
    // carries the requests.
    connect(&m_child, &ChildTransport::exited, this, [this](int exitCode) {
        if (!m_viaService)
            emit childCoreExited(exitCode);
    });
}

// The single-shot timers of a wait have this object as their context, so they die with it;
// clearing poll then releases the wait.
CoreClient::~CoreClient()
{
    shutdown();
    // A wait in progress ends without a signal.
    if (const auto wait = m_restartWait.lock())
        wait->poll = nullptr;
}

QString CoreClient::logsDir() const
{
    return m_viaService ? AppPaths::serviceLogsDir() : AppPaths::logsDir();
}

void CoreClient::setExecutable(const QString &exe, const QString &dir)
{
    m_child.setExecutable(exe, dir);
}

// Picked anew for each request, so a switch of mode affects only requests sent after it.
CoreTransport &CoreClient::transport()
{
    if (m_viaService)
        return m_service;
    return m_child;
}

// The keys "id" and "method" are written last and replace any the caller put in params. Ids come
// from one counter for both transports, so a number is not reused after a switch.
void CoreClient::call(const QString &method, QJsonObject params, int timeoutMs, Done done)
{
    const qint64 id = m_nextId++;
    params.insert(QStringLiteral("id"), id);
    params.insert(QStringLiteral("method"), method);
    // Compact JSON holds no raw line break, as those inside strings are escaped, so the final
    // newline marks the end of the request.
    const QByteArray line = QJsonDocument(params).toJson(QJsonDocument::Compact) + '\n';
    transport().send(id, method, line, timeoutMs < 1 ? kDefaultTimeoutMs : timeoutMs, std::move(done));
}

void CoreClient::pingService(int timeoutMs, std::function<void(bool)> done)
{
    m_service.ping(timeoutMs, std::move(done));
}

// Asking for the mode already in use does nothing: no signal, no new hello, and the heartbeats go
// on.
void CoreClient::useService(bool on)
{
    if (on == m_viaService)
        return;
    if (on) {
        // The child is ended before the flag changes. The other branch has no child to start,
        // since the next request does that.
        shutdown();
        m_viaService = true;
        conn::log(conn::LogTag::Core, false, QStringLiteral("using the Tavrine service"));
    } else {
        m_service.releaseHold();
        m_viaService = false;
        conn::log(conn::LogTag::Core, false, QStringLiteral("using a child process"));
    }
    // Forget what the last hello established. With m_greeted false a late heartbeat reply is
    // dropped, and elevated counts as true until a hello says otherwise.
    m_heartbeatTimer.stop();
    m_greeted = false;
    m_elevated = true;
    emit viaServiceChanged();
    if (on)
        sayHello();
}

// Has no effect with a child core, since sayHello() also returns at once in that mode.
void CoreClient::renewService()
{
    if (m_viaService)
        m_service.hold();
    sayHello();
}

void CoreClient::shutdown()
{
    m_service.releaseHold();
    m_child.shutdown();
}

// ---- hello, heartbeat and the wait for a restarted service ----

void CoreClient::sayHello()
{
    if (!m_viaService)
        return;
    // Hashed once and then kept. If the file can't be opened the hash stays null, this hello sends
    // an empty build, and the next one tries again.
    if (m_buildHash.isNull()) {
        QFile exe(m_child.exePath());
        if (exe.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&exe);
            m_buildHash = QString::fromLatin1(hash.result().toHex());
        }
    }
    QJsonObject params {{QStringLiteral("client"), m_clientId},
                        {QStringLiteral("build"), m_buildHash.isNull() ? QString() : m_buildHash}};
    call(QStringLiteral("hello"), params, heartbeatTimeoutMs, [this](const QJsonObject &result, const QString &error) {
        if (!m_viaService)
            return;
        // Such a service can still take the other requests, so only the heartbeats are given up.
        if (error.startsWith(QLatin1String("unknown method"))) {
            m_greeted = false;
            m_heartbeatTimer.stop();
            conn::log(conn::LogTag::Service, false,
                      QStringLiteral("the service doesn't take heartbeats (an older version)"));
            return;
        }
        // Nothing else changes here: heartbeats already running go on, and if none ran, none start
        // until a later hello succeeds.
        if (!error.isEmpty()) {
            conn::log(conn::LogTag::Service, true, QStringLiteral("hello to the service: ") + error);
            return;
        }
        // A reply without the field counts as elevated, so it raises no warning.
        m_elevated = result.value(QLatin1String("elevated")).toBool(true);
        // The first heartbeat sends this number back, so the two sides start from the same place
        // in the event sequence.
        m_eventSeq = integral(result.value(QLatin1String("seq")), 0);
        m_greeted = true;
        m_beatFailures = 0;
        m_heartbeatTimer.start(heartbeatMs);
        if (!m_elevated)
            conn::log(conn::LogTag::Service, true, QStringLiteral("the service runs without administrator rights"));
        if (result.value(QLatin1String("restarting")).toBool(false)) {
            conn::log(conn::LogTag::Service, false, QStringLiteral("the service restarts into the updated core"));
            // The service is about to go away, and beats during that time would count as failures
            // and could emit serviceLost. The hello after a successful wait starts the timer
            // again; after a failed wait it stays off until another hello succeeds.
            m_heartbeatTimer.stop();
            waitForRestart();
        }
    });
}

// At most one heartbeat is under way. With a beat every 2000 ms and a time-out of 5000 ms, the
// ticks at 2 s and 4 s into an unanswered beat are skipped.
void CoreClient::beat()
{
    if (!m_viaService || !m_greeted || m_beatInFlight)
        return;
    m_beatInFlight = true;
    QJsonObject params {{QStringLiteral("client"), m_clientId}, {QStringLiteral("seq"), m_eventSeq}};
    call(QStringLiteral("heartbeat"), params, heartbeatTimeoutMs,
         [this](const QJsonObject &result, const QString &error) {
        // Cleared before the mode check, otherwise a reply that came after a switch would block
        // the beats of the next service session.
        m_beatInFlight = false;
        if (!m_viaService || !m_greeted)
            return;
        if (!error.isEmpty()) {
            // One miss is tolerated, the second emits serviceLost, and the third and later ones
            // stay silent, so an outage is signalled once. The timer runs on, which is how
            // recovery gets noticed.
            if (++m_beatFailures == 2) {
                conn::log(conn::LogTag::Service, true, QStringLiteral("heartbeat: ") + error);
                emit serviceLost(error == ServiceTimeoutError, error);
            }
            return;
        }
        if (m_beatFailures >= 2)
            conn::log(conn::LogTag::Service, false, QStringLiteral("the service answers heartbeats again"));
        m_beatFailures = 0;
        // A reply without "seq" keeps the present number.
        m_eventSeq = integral(result.value(QLatin1String("seq")), m_eventSeq);
        for (const QJsonValue &value : result.value(QLatin1String("events")).toArray()) {
            const QJsonObject event = value.toObject();
            const QString kind = event.value(QLatin1String("kind")).toString();
            const QString detail = event.value(QLatin1String("detail")).toString();
            conn::log(conn::LogTag::Service, false, QStringLiteral("service event %1: %2").arg(kind, detail));
            emit serviceEvent(kind, detail);
        }
    });
}

// Polls until the service has missed a ping and then answered one. Each poll is scheduled only
// after the last ping's result, so pings don't overlap.
void CoreClient::waitForRestart()
{
    auto wait = std::make_shared<RestartWait>();
    m_restartWait = wait;
    wait->elapsed.start();
    wait->poll = [this, wait]() {
        // The ping gets at least 200 ms even when the poll interval is shorter: 250 gives 250, 10
        // gives 200.
        pingService(qMax(restartPollMs, 200), [this, wait](bool answered) {
            const qint64 ms = wait->elapsed.elapsed();
            // An answer before any miss comes from the process that has yet to quit, so it doesn't
            // prove a restart.
            if (answered && wait->wentDown) {
                conn::log(conn::LogTag::Service, false, QStringLiteral("reconnected to the service in %1 ms").arg(ms));
                wait->poll = nullptr;
                emit serviceRestarted(true, ms);
                sayHello();
                return;
            }
            if (answered) {
                // With 40 polls 250 ms apart, a service that never stops answering is given up
                // after about 10 s.
                if (++wait->tries >= restartPolls) {
                    conn::log(conn::LogTag::Service, true, QStringLiteral("the service didn't restart"));
                    wait->poll = nullptr;
                    emit serviceRestarted(false, ms);
                    return;
                }
            } else {
                // The first miss starts a fresh count, so time spent waiting for the old process
                // to quit doesn't shorten the time allowed for the new one to come up.
                if (!wait->wentDown) {
                    wait->wentDown = true;
                    wait->tries = 1;
                } else {
                    ++wait->tries;
                }
                if (wait->tries >= restartPolls) {
                    conn::log(conn::LogTag::Service, true,
                              QStringLiteral("the service didn't come back after its restart"));
                    wait->poll = nullptr;
                    emit serviceRestarted(false, ms);
                    return;
                }
            }
            QTimer::singleShot(restartPollMs, this, [wait]() {
                if (wait->poll)
                    wait->poll();
            });
        });
    };
    QTimer::singleShot(restartPollMs, this, [wait]() {
        if (wait->poll)
            wait->poll();
    });
}

// ---- typed operations ----

void CoreClient::setup(const QString &assetDir, ErrorDone done)
{
    // The version is asked for only after setup succeeded, and done then receives the error of
    // that second request.
    call(QStringLiteral("setup"), {{QStringLiteral("assetDir"), assetDir}}, 0,
         [this, done](const QJsonObject &, const QString &error) {
        if (!error.isEmpty()) {
            done(error);
            return;
        }
        call(QStringLiteral("version"), {}, 0, [this, done](const QJsonObject &result, const QString &error) {
            // A failed request empties the stored version, so the signal also tells of a version
            // that is no longer known.
            const QString version = error.isEmpty() ? result.value(QLatin1String("engine")).toString() : QString();
            if (version != m_engineVersion) {
                m_engineVersion = version;
                emit engineVersionChanged();
            }
            done(error);
        });
    });
}

void CoreClient::start(const QString &config, ErrorDone done)
{
    if (m_viaService)
        m_service.hold();
    call(QStringLiteral("start"), {{QStringLiteral("config"), config}}, 60000,
         [done](const QJsonObject &, const QString &error) { done(error); });
}

void CoreClient::stop(ErrorDone done)
{
    // Without a running child there is nothing to stop, and a request would start one. The zero
    // timer keeps done asynchronous, as it is with call().
    if (!m_viaService && !m_child.active()) {
        QTimer::singleShot(0, this, [done]() { done(QString()); });
        return;
    }
    call(QStringLiteral("stop"), {}, 0, [done](const QJsonObject &, const QString &error) { done(error); });
}

void CoreClient::check(const QString &config, ErrorDone done)
{
    call(QStringLiteral("check"), {{QStringLiteral("config"), config}}, 0,
         [done](const QJsonObject &, const QString &error) { done(error); });
}

void CoreClient::stats(const QList<QString> &tags, std::function<void(const CoreStats &, const QString &)> done)
{
    call(QStringLiteral("stats"), {{QStringLiteral("tags"), QJsonArray::fromStringList(tags)}}, 5000,
         [done](const QJsonObject &result, const QString &error) { done(CoreStats::fromResult(result), error); });
}

void CoreClient::delay(const QString &config, const QString &url, int timeoutMs, const QString &httpMethod, int mode,
                       std::function<void(qint64, const QString &)> done, bool everyAddress)
{
    // The HTTP method travels as "httpMethod" because call() would overwrite a key named "method".
    QJsonObject params {{QStringLiteral("config"), config},
                        {QStringLiteral("url"), url},
                        {QStringLiteral("timeoutMs"), timeoutMs},
                        {QStringLiteral("httpMethod"), httpMethod},
                        {QStringLiteral("mode"), mode}};
    if (everyAddress)
        params.insert(QStringLiteral("everyAddress"), true);
    // The request outlasts the measurement, so the core can report its own time-out first: 5000 ms
    // allows 10000, or 14000 with everyAddress. A failure gives -1, never 0, which could pass for
    // a real delay.
    call(QStringLiteral("delay"), params, timeoutMs + (everyAddress ? 9000 : 5000),
         [done](const QJsonObject &result, const QString &error) {
        done(error.isEmpty() ? integral(result.value(QLatin1String("ms")), -1) : -1, error);
    });
}

void CoreClient::tunTemplate(const QString &config, std::function<void(const QString &, const QString &)> done)
{
    call(QStringLiteral("tunTemplate"), {{QStringLiteral("config"), config}}, 10000,
         [done](const QJsonObject &result, const QString &error) {
        done(error.isEmpty() ? result.value(QLatin1String("config")).toString() : QString(), error);
    });
}

void CoreClient::serverPing(bool icmp, const QString &host, int port, int timeoutMs,
                            std::function<void(qint64, const QString &)> done)
{
    QJsonObject params {{QStringLiteral("host"), host}, {QStringLiteral("timeoutMs"), timeoutMs}};
    // ICMP has no ports, so port is ignored in that mode.
    if (!icmp)
        params.insert(QStringLiteral("port"), port);
    call(icmp ? QStringLiteral("icmp") : QStringLiteral("tcping"), params, timeoutMs + 9000,
         [done](const QJsonObject &result, const QString &error) {
        done(error.isEmpty() ? integral(result.value(QLatin1String("ms")), -1) : -1, error);
    });
}

void CoreClient::geo(const QString &profileId, const QString &geoipUrl, const QString &geositeUrl,
                     const QString &userAgent, const QString &dir, const QString &assetDir, const QString &proxy,
                     std::function<void(const QString &, const QString &)> done)
{
    QJsonObject params {{QStringLiteral("profileId"), profileId},
                        {QStringLiteral("geoipUrl"), geoipUrl},
                        {QStringLiteral("geositeUrl"), geositeUrl},
                        {QStringLiteral("userAgent"), userAgent},
                        {QStringLiteral("dir"), dir},
                        {QStringLiteral("assetDir"), assetDir}};
    // The key is left out, not sent empty, when no proxy is given.
    if (!proxy.isEmpty())
        params.insert(QStringLiteral("proxy"), proxy);
    call(QStringLiteral("geo"), params, 400000, [done](const QJsonObject &result, const QString &error) {
        done(error.isEmpty() ? result.value(QLatin1String("dir")).toString() : QString(), error);
    });
}

} // namespace tavrine
