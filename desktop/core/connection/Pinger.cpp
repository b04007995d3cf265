/*
 * Measures how fast a profile's servers answer, with a limit on how many measurements run
 * together. delay queues one job for each balancer member, runQueued starts jobs while slots are
 * free, and measure pings the server itself or sends a request through the engine. Times are 0 or
 * more and failures are negative codes from failureOf; delay folds the members' results into one.
 * Each job must call its jobDone, or its slot stays taken.
 */
#include "connection/Pinger.h"

#include "connection/CoreClient.h"
#include "connection/CoreErrors.h"
#include "connection/Neighbours.h"
#include "engine/ConnectionOptions.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/steps/ConfigSteps.h"
#include "settings/Settings.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace tavrine {

using conn::LogTag;

namespace {

// The core can't ping: an older core doesn't know the method, ours may
// answer that it isn't there yet. Either way the ping is made here.
bool coreCannotPing(const QString &error)
{
    // The first wording is matched at the start and the second at the end, so a method name may
    // stand before ": not available yet".
    return error.startsWith(QLatin1String("unknown method")) || error.endsWith(QLatin1String(": not available yet"));
}

// A time in the ping program's output, "time=12.3 ms" or "time<1ms"; the
// two letters after the bar are the Russian "ms" in code page 866.
const QRegularExpression &pingTime()
{
    // Only whole milliseconds are captured: "time=12.3 ms" gives 12 and "time<1ms" gives 1.
    static const QRegularExpression pattern(QStringLiteral("[=<]\\s?(\\d+)(?:[.,]\\d+)?\\s?(ms|\\x{AC}\\x{E1})"));
    return pattern;
}

} // namespace

// Maps an error text to a failure code, from the most specific to the most general: the
// certificate refusal, the core's exact phrases, time-outs, then loose words. The first match
// wins, and a text that matches nothing gives Failed.
qint64 Pinger::failureOf(const QString &error, bool serverPing)
{
    if (!CoreErrors::certificateReason(error).isEmpty())
        return CertificateRefused;
    // The core's own words for what it found asking the server directly.
    static const std::pair<QLatin1String, qint64> named[] = {
        {QLatin1String("server refused the connection"), ServerRefused},
        {QLatin1String("server reset the connection"), ServerReset},
        {QLatin1String("server name not resolved"), NameNotResolved},
    };
    for (const auto &[words, code] : named)
        if (error.contains(words))
            return code;
    const QString low = error.toLower();
    if (low.contains(QLatin1String("timed out")) || low.contains(QLatin1String("deadline exceeded"))
        || low.contains(QLatin1String("i/o timeout"))
        || low.contains(QLatin1String("no reply")))
        return TimedOut;
    // Through the engine these words are about the way to it, not the
    // server; a ping reaches the server itself.
    if (serverPing) {
        // "Connection refused" thus gives ServerRefused for a ping, but Failed for a request
        // through the engine.
        if (low.contains(QLatin1String("refused")))
            return ServerRefused;
        if (low.contains(QLatin1String("reset by peer")) || low.contains(QLatin1String("remote host closed")))
            return ServerReset;
        if (low.contains(QLatin1String("host not found")) || low.contains(QLatin1String("unknown host"))
            || low.contains(QLatin1String("not resolve")) || low.contains(QLatin1String("name or service not known")))
            return NameNotResolved;
    }
    return Failed;
}

Pinger::Pinger(Settings &settings, ConnectionOptions &options, CoreClient &core, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_options(options)
    , m_core(core)
{ }

Pinger::~Pinger()
{
    // Queued jobs go without being called; measurements still running are
    // cut off and report nothing.
    m_queue.clear();
    for (QProcess *process : findChildren<QProcess *>()) {
        // Disconnected before the kill, so the end of the process calls no callback into an object
        // being destroyed. The wait is at most a second for each process.
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
    for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
        socket->disconnect();
        socket->abort();
    }
}

int Pinger::parallel() const
{
    // A setting of 0 becomes 1, since with no slots the queue would never move; 100 becomes 32.
    return qBound(1, m_settings.number(SettingsKey::PingConcurrency), 32);
}

// The state shared by the jobs of one delay call. It is held by shared pointer because a running
// measurement can outlive its entry in m_tests.
struct Pinger::Test {
    // Members that have not reported yet; the one that brings it to 0 delivers the result.
    qint64 remaining = 0;
    // The lowest time so far, or a negative value while no member has answered.
    qint64 best = -1;
    bool cancelled = false;
};

// With a free slot the job starts before this returns, so whatever it uses must be ready
// beforehand.
void Pinger::schedule(const QString &owner, Job job)
{
    m_queue.push_back({owner, std::move(job)});
    runQueued();
}

// Drops the profiles' waiting jobs and marks their tests. A measurement already running is not cut
// off: it keeps its slot until it ends, and then its result is discarded. The `done` of a
// cancelled test is not called.
void Pinger::cancel(const QSet<QString> &profileIds)
{
    if (profileIds.isEmpty())
        return;
    std::erase_if(m_queue, [&](const Queued &queued) { return profileIds.contains(queued.owner); });
    for (const QString &id : profileIds) {
        // One profile can have several tests at once, so all of them are marked.
        for (const std::shared_ptr<Test> &test : m_tests.values(id))
            test->cancelled = true;
        m_tests.remove(id);
    }
}

void Pinger::runQueued()
{
    while (m_running < parallel() && !m_queue.empty()) {
        // The job leaves the queue and takes its slot before it is called, because it may finish
        // within the call.
        Job job = std::move(m_queue.front().job);
        m_queue.pop_front();
        ++m_running;
        auto called = std::make_shared<bool>(false);
        // The job's jobDone: a second call does nothing, so a slot can't be freed twice, and a
        // call after the Pinger is gone is ignored.
        job([self = QPointer<Pinger>(this), called] {
            if (*called || !self)
                return;
            *called = true;
            --self->m_running;
            // Queued rather than direct, so jobs that finish at once don't nest one runQueued
            // inside another.
            QMetaObject::invokeMethod(self, &Pinger::runQueued, Qt::QueuedConnection);
        });
    }
}

void Pinger::delay(const Profile &profile, std::function<void(qint64)> done)
{
    QStringList tags = EngineConfigBuilder::balancerMembers(profile);
    // A profile without balancer members is measured as a whole, under one empty tag.
    if (tags.isEmpty())
        tags = {QString()};
    auto state = std::make_shared<Test>();
    // Set in full before any job is queued; counted up along the way, a first job that ends at
    // once would look like the last.
    state->remaining = tags.size();
    m_tests.insert(profile.id, state);
    for (const QString &tag : tags) {
        schedule(profile.id, [this, profile, tag, state, done](std::function<void()> jobDone) {
            // A cancelled job that was started anyway must still give its slot back.
            if (state->cancelled) {
                jobDone();
                return;
            }
            // Members answering in 80 ms and 45 ms with a third timing out give 45: a failure
            // never replaces a time.
            measure(profile, tag, [this, id = profile.id, state, done, jobDone](qint64 ms) {
                jobDone(); // the slot is free before anything else happens
                if (state->cancelled)
                    return;
                // What went wrong is said only when no member answered, and
                // a named failure says more than a time-out.
                if (ms >= 0 && (state->best < 0 || ms < state->best))
                    state->best = ms;
                else if (ms < 0 && state->best == TimedOut)
                    state->best = ms;
                if (--state->remaining == 0) {
                    // Removed before `done`, which may start a new test of the same profile;
                    // naming the state leaves that profile's other tests in place.
                    m_tests.remove(id, state);
                    done(state->best);
                }
            });
        });
    }
}

// Makes one measurement and calls `done` with a time or a failure code, unless the Pinger goes
// first. A server ping needs just the address; the engine path builds a whole configuration for
// this member.
void Pinger::measure(const Profile &profile, const QString &tag, std::function<void(qint64)> done)
{
    const QString label = tag.isEmpty() ? profile.name : profile.name + QStringLiteral(" / ") + tag;
    // The setting is in seconds: 5 becomes 5000 ms.
    const int timeoutMs = m_settings.number(SettingsKey::PingTimeout) * 1000;
    const QString type = m_settings.text(SettingsKey::PingType);
    // A TCP connect says nothing of a server that listens on UDP: such a
    // server is measured through the engine, which fails when it is down.
    const bool serverPing = (type == QLatin1String("TCP") && !EngineConfigBuilder::isUdpServer(profile, tag))
        || type == QLatin1String("ICMP");
    // The common end of every path: it logs the result and turns an error into its code. An error
    // text outweighs the time, and a negative time without a text is a plain Failed.
    const Measured finish = [type, label, done, serverPing](qint64 ms, const QString &error) {
        if (!error.isEmpty()) {
            conn::log(LogTag::Ping, true, QStringLiteral("%1 %2: %3").arg(type, label, error));
            done(failureOf(error, serverPing));
        } else if (ms >= 0) {
            conn::log(LogTag::Ping, false, QStringLiteral("%1 %2: %3 ms").arg(type, label).arg(ms));
            done(ms);
        } else {
            conn::log(LogTag::Ping, true, QStringLiteral("%1 %2: %3").arg(type, label, QStringLiteral("failed")));
            done(Failed);
        }
    };
    const QPointer<Pinger> self(this);

    if (serverPing) {
        const std::optional<EngineConfigBuilder::ServerAddress> server = EngineConfigBuilder::serverOf(profile, tag);
        if (!server) {
            conn::log(LogTag::Ping, true,
                      QStringLiteral("%1 %2: %3").arg(type, label, QStringLiteral("no server address")));
            done(Failed);
            return;
        }
        const bool useIcmp = type == QLatin1String("ICMP");
        // Once the core has said it can't ping, later pings skip the question.
        if (m_pingInProcess) {
            pingHere(useIcmp, server->host, server->port, timeoutMs, finish);
            return;
        }
        m_core.serverPing(useIcmp, server->host, server->port, timeoutMs,
                          [self, useIcmp, server, timeoutMs, finish](qint64 ms, const QString &error) {
            if (!self)
                return;
            // The ping that found this out is repeated here with the same values, so it isn't
            // lost.
            if (coreCannotPing(error)) {
                self->m_pingInProcess = true;
                self->pingHere(useIcmp, server->host, server->port, timeoutMs, finish);
                return;
            }
            finish(ms, error);
        });
        return;
    }

    const ConfigTweaks tweaks = m_options.configTweaks(nullptr, true);
    const QString config =
        EngineConfigBuilder::applyTweaks(EngineConfigBuilder::buildForDelayTest(profile, tag), tweaks);
    const QString mode = m_settings.text(SettingsKey::PingMode);
    // PROXY_HEAD asks with HEAD and the other types with GET, including TCP for a UDP server.
    // SINGLE is passed as 0, KEEP_ALIVE as 2 and any other mode as 1.
    m_core.delay(
        config, m_settings.text(SettingsKey::PingUrl), timeoutMs,
        type == QLatin1String("PROXY_HEAD") ? QStringLiteral("HEAD") : QStringLiteral("GET"),
        mode == QLatin1String("SINGLE")           ? 0
            : mode == QLatin1String("KEEP_ALIVE") ? 2
                                                  : 1,
        [self, finish](qint64 ms, const QString &error) {
        if (self)
            finish(ms, error);
        },
        true);
}

void Pinger::pingHere(bool useIcmp, const QString &host, int port, int timeoutMs, Measured done)
{
    if (useIcmp)
        icmp(host, timeoutMs, std::move(done));
    else
        tcp(host, port, timeoutMs, std::move(done));
}

// Times a bare TCP connect, from the start of connecting until it is established.
void Pinger::tcp(const QString &host, int port, int timeoutMs, Measured done)
{
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy); // straight to the server, past any proxy
    auto clock = std::make_shared<QElapsedTimer>();
    auto over = std::make_shared<bool>(false);
    // An error, the time-out and the connection can compete; the first one ends it. The socket is
    // silenced before abort and deleted later, since this may run inside its own signal.
    auto end = [socket, over, done](qint64 ms, const QString &error) {
        if (*over)
            return;
        *over = true;
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        done(ms, error);
    };
    connect(socket, &QTcpSocket::stateChanged, socket, [clock](QAbstractSocket::SocketState state) {
        // The name is resolved by now; its lookup is not counted.
        if (state == QAbstractSocket::ConnectingState && !clock->isValid())
            clock->start();
    });
    // A connect within the same millisecond reads as 1, not 0.
    connect(socket, &QTcpSocket::connected, socket,
            [clock, end] { end(qMax<qint64>(1, clock->isValid() ? clock->elapsed() : 1), QString()); });
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket, end] { end(-1, socket->errorString()); });
    // This limit runs from the call, so a slow name lookup uses it up although the clock leaves
    // the lookup out.
    QTimer::singleShot(timeoutMs, socket, [end] { end(-1, QStringLiteral("timed out")); });
    socket->connectToHost(host, quint16(port));
}

// Runs the system's ping program for one request and reads the time from its output, not from how
// long the process took.
void Pinger::icmp(const QString &host, int timeoutMs, Measured done)
{
    auto *process = new QProcess(this);
    // Error messages join the normal output, so the failure branch below can report them.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A process that failed to start never emits finished, so this is the only place its result
    // can come from.
    connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end of the process tells the rest
        process->deleteLater();
        done(-1, process->errorString());
    });
    connect(process, &QProcess::finished, process, [process, done] {
        const QByteArray output = process->readAll().trimmed();
        process->deleteLater();
        // The text decides, not the exit code: any output with a time in it counts as an answer.
        if (const QRegularExpressionMatch m = pingTime().match(QString::fromLatin1(output)); m.hasMatch()) {
            done(qMax<qint64>(1, m.captured(1).toLongLong()), QString());
            return;
        }
        // The last line serves as the reason. Empty output becomes "no reply", which failureOf
        // reads as TimedOut.
        const QString last = QString::fromLocal8Bit(output.split('\n').last()).trimmed();
        done(-1, last.isEmpty() ? QStringLiteral("no reply") : last);
    });
    // Whole seconds, at least 1: 1500 ms gives 1 and 2500 ms gives 2.
    const int seconds = timeoutMs < 2000 ? 1 : timeoutMs / 1000;
    // The options ask for numeric output, a single request and that many seconds of waiting for
    // the reply.
    process->start(QStringLiteral("ping"),
                   {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                    QString::number(seconds), host});
}

} // namespace tavrine
