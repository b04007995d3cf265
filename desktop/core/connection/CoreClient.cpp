#include "connection/CoreClient.h"

#include "connection/Neighbours.h"
#include "model/AppPaths.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>
#include <memory>

namespace tavrine {

const QString CoreClient::ServiceUnavailableError = QStringLiteral("Tavrine service is not available: ");
const QString CoreClient::ServiceTimeoutError = QStringLiteral("the Tavrine service didn't answer in time");

namespace {

// Id 0 is reserved for these two fixed lines; call() never uses it.
const QByteArray kHoldLine = QByteArrayLiteral("{\"id\":0,\"method\":\"hold\"}\n");
const QByteArray kProbeLine = QByteArrayLiteral("{\"id\":0,\"method\":\"version\"}\n");
constexpr int kDefaultTimeoutMs = 30000;
constexpr int kMaxAttempts = 40;

struct ParsedResponse {
    QJsonObject object;
    QString error;
};

ParsedResponse parseResponse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (!doc.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                         : QStringLiteral("not a JSON object");
        return {{}, QStringLiteral("bad response from the core: ") + why};
    }
    const QJsonObject object = doc.object();
    return {object, object.value(QLatin1String("error")).toString()};
}

// A JSON number with an integral value, else the fallback.
qint64 integral(const QJsonValue &value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (d != static_cast<double>(static_cast<qint64>(d)))
        return fallback;
    return static_cast<qint64>(d);
}

} // namespace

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

CoreClient::CoreClient(QObject *parent)
    : QObject(parent)
    , m_clientId(QUuid::createUuid().toString(QUuid::Id128))
    , m_exePath(AppPaths::coreExe())
    , m_workDir(AppPaths::coreDir())
{
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &CoreClient::beat);
}

CoreClient::~CoreClient()
{
    shutdown();
}

QString CoreClient::logsDir() const
{
    return m_viaService ? AppPaths::serviceLogsDir() : AppPaths::logsDir();
}

void CoreClient::setExecutable(const QString &exe, const QString &dir)
{
    m_exePath = exe;
    m_workDir = dir;
}

void CoreClient::call(const QString &method, QJsonObject params, int timeoutMs, Done done)
{
    const qint64 id = m_nextId++;
    params.insert(QStringLiteral("id"), id);
    params.insert(QStringLiteral("method"), method);
    const QByteArray line = QJsonDocument(params).toJson(QJsonDocument::Compact) + '\n';
    const int timeout = timeoutMs < 1 ? kDefaultTimeoutMs : timeoutMs;

    if (m_viaService) {
        exchange(line, timeout, [done](const QByteArray &bytes, const QString &error) {
            if (!error.isEmpty()) {
                done({}, error);
                return;
            }
            const ParsedResponse reply = parseResponse(bytes);
            if (!reply.error.isEmpty()) {
                done({}, reply.error);
                return;
            }
            done(reply.object.value(QLatin1String("result")).toObject(), QString());
        });
        return;
    }

    QString error;
    if (!ensureStarted(error)) {
        QTimer::singleShot(0, this, [done, error]() { done({}, error); });
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [this, id, method]() { finish(id, {}, method + QStringLiteral(": the core didn't answer in time")); });
    m_pending.insert(id, Pending {std::move(done), timer});
    timer->start(timeout);
    m_coreProcess->write(line);
}

void CoreClient::exchange(const QByteArray &line, int timeoutMs,
                          std::function<void(const QByteArray &, const QString &)> done)
{
    struct State {
        QPointer<QLocalSocket> socket;
        QByteArray buffer;
        int attempts = 0;
        bool connected = false;
        bool finished = false;
        std::function<void(const QByteArray &, const QString &)> done;
        std::function<void()> attempt;
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);

    auto complete = [state](const QByteArray &bytes, const QString &error) {
        if (state->finished)
            return;
        state->finished = true;
        if (state->socket)
            state->socket->deleteLater();
        state->attempt = nullptr;
        auto callback = std::move(state->done);
        callback(bytes.trimmed(), error);
    };

    QTimer::singleShot(timeoutMs, this, [complete]() { complete({}, ServiceTimeoutError); });

    // The attempt function holds the state; ending the exchange clears it.
    state->attempt = [this, state, line, complete]() {
        if (state->finished)
            return;
        auto *socket = new QLocalSocket(this);
        state->socket = socket;
        state->connected = false;
        connect(socket, &QLocalSocket::connected, socket, [state, socket, line]() {
            state->connected = true;
            socket->write(line);
        });
        connect(socket, &QLocalSocket::readyRead, socket, [state, socket, complete]() {
            if (state->finished)
                return;
            state->buffer += socket->readAll();
            if (state->buffer.endsWith('\n'))
                complete(state->buffer, QString());
        });
        connect(socket, &QLocalSocket::errorOccurred, socket,
                [this, state, socket, complete](QLocalSocket::LocalSocketError error) {
            if (state->finished || state->socket != socket)
                return;
            const bool connected = state->connected || socket->state() == QLocalSocket::ConnectedState;
            if (!state->buffer.isEmpty() && error == QLocalSocket::PeerClosedError) {
                complete(state->buffer, QString());
                return;
            }
            if (!connected && state->buffer.isEmpty()) {
                socket->deleteLater();
                if (++state->attempts < kMaxAttempts) {
                    QTimer::singleShot(50, Qt::PreciseTimer, this, [state]() {
                        // A copy: ending the exchange inside clears the member.
                        if (auto attempt = state->attempt)
                            attempt();
                    });
                    return;
                }
            }
            const QString reason = socket->errorString();
            socket->deleteLater();
            complete({}, ServiceUnavailableError + reason);
        });
        socket->connectToServer(m_socketPath, QIODevice::ReadWrite);
    };
    auto first = state->attempt;
    first();
}

void CoreClient::pingService(int timeoutMs, std::function<void(bool)> done)
{
    exchange(kProbeLine, timeoutMs, [done](const QByteArray &bytes, const QString &error) {
        done(error.isEmpty() && bytes.contains("\"result\""));
    });
}

bool CoreClient::childActive() const
{
    return m_coreProcess && m_coreProcess->state() != QProcess::NotRunning;
}

bool CoreClient::ensureStarted(QString &error)
{
    if (childActive())
        return true;
    if (m_stopping) {
        error = QStringLiteral("core stopped");
        return false;
    }
    if (!QFile::exists(m_exePath)) {
        error = m_exePath + QStringLiteral(" not found");
        return false;
    }
    if (m_coreProcess) {
        // This can run inside the old process's own finished signal.
        m_coreProcess->disconnect(this);
        m_coreProcess->deleteLater();
        m_coreProcess = nullptr;
    }
    m_outputBuffer.clear();
    m_coreProcess = new QProcess(this);
    m_coreProcess->setProgram(m_exePath);
    m_coreProcess->setWorkingDirectory(m_workDir);
    m_coreProcess->setStandardErrorFile(AppPaths::logsDir() + QStringLiteral("/core-console.log"), QIODevice::Append);
    connect(m_coreProcess, &QProcess::readyReadStandardOutput, this, &CoreClient::readOutput);
    connect(m_coreProcess, &QProcess::finished, this, [this](int exitCode) { processEnded(exitCode); });
    m_coreProcess->start(QIODevice::ReadWrite);
    if (!m_coreProcess->waitForStarted(10000)) {
        error = QStringLiteral("core not started: ") + m_coreProcess->errorString();
        return false;
    }
    conn::log(conn::LogTag::Core, false,
              QStringLiteral("core process started (pid %1)").arg(m_coreProcess->processId()));
    return true;
}

void CoreClient::readOutput()
{
    if (!m_coreProcess)
        return;
    m_outputBuffer += m_coreProcess->readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_outputBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_outputBuffer.left(newline);
        m_outputBuffer.remove(0, newline + 1);
        const ParsedResponse reply = parseResponse(line);
        if (reply.object.isEmpty())
            continue;
        finish(integral(reply.object.value(QLatin1String("id")), -1),
               reply.object.value(QLatin1String("result")).toObject(), reply.error);
    }
}

void CoreClient::processEnded(int exitCode)
{
    conn::log(conn::LogTag::Core, false, QStringLiteral("core process exited (%1)").arg(exitCode));
    failAllPending(QStringLiteral("core exited"));
}

void CoreClient::failAllPending(const QString &error)
{
    const QList<qint64> ids = m_pending.keys();
    for (qint64 id : ids)
        finish(id, {}, error);
}

void CoreClient::finish(qint64 id, const QJsonObject &result, const QString &error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(it.value());
    m_pending.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.done(result, error);
}

void CoreClient::hold()
{
    if (m_holdSocket)
        return;
    auto *socket = new QLocalSocket(this);
    m_holdSocket = socket;
    connect(socket, &QLocalSocket::connected, socket, [socket]() { socket->write(kHoldLine); });
    connect(socket, &QLocalSocket::readyRead, socket, [socket]() { socket->readAll(); });
    auto gone = [this, socket]() {
        if (m_holdSocket == socket) {
            m_holdSocket = nullptr;
            socket->deleteLater();
        }
    };
    connect(socket, &QLocalSocket::disconnected, this, gone);
    connect(socket, &QLocalSocket::errorOccurred, this, gone);
    socket->connectToServer(m_socketPath, QIODevice::ReadWrite);
}

void CoreClient::releaseHold()
{
    if (!m_holdSocket)
        return;
    QLocalSocket *socket = m_holdSocket;
    m_holdSocket = nullptr;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void CoreClient::useService(bool on)
{
    if (on == m_viaService)
        return;
    if (on) {
        shutdown();
        m_viaService = true;
        conn::log(conn::LogTag::Core, false, QStringLiteral("using the Tavrine service"));
    } else {
        releaseHold();
        m_viaService = false;
        conn::log(conn::LogTag::Core, false, QStringLiteral("using a child process"));
    }
    m_heartbeatTimer.stop();
    m_greeted = false;
    m_elevated = true;
    emit viaServiceChanged();
    if (on)
        sayHello();
}

void CoreClient::renewService()
{
    if (m_viaService && !m_holdSocket)
        hold();
    sayHello();
}

void CoreClient::shutdown()
{
    releaseHold();
    if (!m_coreProcess)
        return;
    m_coreProcess->disconnect(this);
    if (m_coreProcess->state() != QProcess::NotRunning) {
        // A child core stops its engine and exits when its input ends.
        m_coreProcess->closeWriteChannel();
        if (!m_coreProcess->waitForFinished(3000)) {
            m_coreProcess->kill();
            m_coreProcess->waitForFinished(1000);
        }
    }
    // A caller woken here may ask again at once; no new child comes up for
    // it while this one is being put away.
    m_stopping = true;
    failAllPending(QStringLiteral("core stopped"));
    m_stopping = false;
    m_coreProcess->deleteLater();
    m_coreProcess = nullptr;
}

// ---- hello, heartbeat and the wait for a restarted service ----

void CoreClient::sayHello()
{
    if (!m_viaService)
        return;
    if (m_buildHash.isNull()) {
        QFile exe(m_exePath);
        if (exe.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&exe);
            m_buildHash = QString::fromLatin1(hash.result().toHex());
        }
    }
    QJsonObject params {{QStringLiteral("client"), m_clientId},
                        {QStringLiteral("build"), m_buildHash.isNull() ? QString() : m_buildHash}};
    call(QStringLiteral("hello"), params, 5000, [this](const QJsonObject &result, const QString &error) {
        if (!m_viaService)
            return;
        if (error.startsWith(QLatin1String("unknown method"))) {
            m_greeted = false;
            m_heartbeatTimer.stop();
            conn::log(conn::LogTag::Service, false,
                      QStringLiteral("the service doesn't take heartbeats (an older version)"));
            return;
        }
        if (!error.isEmpty()) {
            conn::log(conn::LogTag::Service, true, QStringLiteral("hello to the service: ") + error);
            return;
        }
        m_elevated = result.value(QLatin1String("elevated")).toBool(true);
        m_eventSeq = integral(result.value(QLatin1String("seq")), 0);
        m_greeted = true;
        m_beatFailures = 0;
        m_heartbeatTimer.start(heartbeatMs);
        if (!m_elevated)
            conn::log(conn::LogTag::Service, true, QStringLiteral("the service runs without administrator rights"));
        if (result.value(QLatin1String("restarting")).toBool(false)) {
            conn::log(conn::LogTag::Service, false, QStringLiteral("the service restarts into the updated core"));
            m_heartbeatTimer.stop();
            waitForRestart();
        }
    });
}

void CoreClient::beat()
{
    if (!m_viaService || !m_greeted || m_beatInFlight)
        return;
    m_beatInFlight = true;
    QJsonObject params {{QStringLiteral("client"), m_clientId}, {QStringLiteral("seq"), m_eventSeq}};
    call(QStringLiteral("heartbeat"), params, 5000, [this](const QJsonObject &result, const QString &error) {
        m_beatInFlight = false;
        if (!m_viaService || !m_greeted)
            return;
        if (!error.isEmpty()) {
            if (++m_beatFailures == 2) {
                conn::log(conn::LogTag::Service, true, QStringLiteral("heartbeat: ") + error);
                emit serviceLost(error == ServiceTimeoutError, error);
            }
            return;
        }
        if (m_beatFailures >= 2)
            conn::log(conn::LogTag::Service, false, QStringLiteral("the service answers heartbeats again"));
        m_beatFailures = 0;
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

void CoreClient::waitForRestart()
{
    struct Wait {
        int tries = 0;
        bool wentDown = false;
        QElapsedTimer elapsed;
        std::function<void()> poll;
    };
    auto wait = std::make_shared<Wait>();
    wait->elapsed.start();
    wait->poll = [this, wait]() {
        pingService(qMax(restartPollMs, 200), [this, wait](bool answered) {
            const qint64 ms = wait->elapsed.elapsed();
            if (answered && wait->wentDown) {
                conn::log(conn::LogTag::Service, false, QStringLiteral("reconnected to the service in %1 ms").arg(ms));
                wait->poll = nullptr;
                emit serviceRestarted(true, ms);
                sayHello();
                return;
            }
            if (answered) {
                if (++wait->tries >= restartPolls) {
                    conn::log(conn::LogTag::Service, true, QStringLiteral("the service didn't restart"));
                    wait->poll = nullptr;
                    emit serviceRestarted(false, ms);
                    return;
                }
            } else {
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
    call(QStringLiteral("setup"), {{QStringLiteral("assetDir"), assetDir}}, 0,
         [this, done](const QJsonObject &, const QString &error) {
        if (!error.isEmpty()) {
            done(error);
            return;
        }
        call(QStringLiteral("version"), {}, 0, [this, done](const QJsonObject &result, const QString &error) {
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
        hold();
    call(QStringLiteral("start"), {{QStringLiteral("config"), config}}, 60000,
         [done](const QJsonObject &, const QString &error) { done(error); });
}

void CoreClient::stop(ErrorDone done)
{
    if (!m_viaService && !childActive()) {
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
    QJsonObject params {{QStringLiteral("config"), config},
                        {QStringLiteral("url"), url},
                        {QStringLiteral("timeoutMs"), timeoutMs},
                        {QStringLiteral("httpMethod"), httpMethod},
                        {QStringLiteral("mode"), mode}};
    if (everyAddress)
        params.insert(QStringLiteral("everyAddress"), true);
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
    if (!proxy.isEmpty())
        params.insert(QStringLiteral("proxy"), proxy);
    call(QStringLiteral("geo"), params, 400000, [done](const QJsonObject &result, const QString &error) {
        done(error.isEmpty() ? result.value(QLatin1String("dir")).toString() : QString(), error);
    });
}

} // namespace tavrine
