/*
 * Repeats a loopback probe and reports an engine that answered once and then fell silent. start
 * arms the probe timer; probe opens a socket and arms the time-out; the socket's signals or the
 * time-out lead to finishProbe, which drops the socket and arms the next probe. Misses are counted
 * only after a first answer, so a slow start is no hang. probeOnce shares the probe bytes but none
 * of this state.
 */
#include "connection/CoreWatchdog.h"

#include "connection/Neighbours.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <memory>

namespace tavrine {

using conn::LogTag;

namespace {

// A request no proxy would forward anywhere: the host name never resolves.
const QByteArray HttpProbe = "GET / HTTP/1.1\r\nHost: watchdog.tavrine.invalid\r\nConnection: close\r\n\r\n";
// SOCKS5, one method offered (no authentication): the inbound answers with
// its choice, or with "no acceptable method" when it wants a password.
const QByteArray SocksProbe = QByteArray("\x05\x01\x00", 3);

// Without NoProxy an application-wide proxy would take the connection, and the probe would test
// that proxy instead of the inbound.
QTcpSocket *probeSocket(QObject *parent)
{
    auto *socket = new QTcpSocket(parent);
    socket->setProxy(QNetworkProxy::NoProxy);
    return socket;
}

} // namespace

CoreWatchdog::CoreWatchdog(QObject *parent)
    : QObject(parent)
{
    bool ok = false;
    const int seconds = qEnvironmentVariable("TAVRINE_DEBUG_CORE_HANG").toInt(&ok);
    // An unset or non-numeric variable leaves the hang off; "20" gives 20000 ms, and "0" starts
    // the hang right after the first answer.
    if (ok && seconds >= 0)
        hangAfterMs = seconds * 1000;
    // Both timers fire once: finishProbe alone arms the next check after the first, so two checks
    // don't overlap.
    m_probeTimer.setSingleShot(true);
    m_timeoutTimer.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &CoreWatchdog::probe);
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] { finishProbe(false); });
}

CoreWatchdog::~CoreWatchdog()
{
    stop();
}

QByteArray CoreWatchdog::probeBytes(Speaks speaks)
{
    return speaks == Speaks::Socks ? SocksProbe : HttpProbe;
}

void CoreWatchdog::start(int port, Speaks speaks)
{
    stop();
    if (port < 1)
        return;
    m_port = port;
    m_speaks = speaks;
    m_probeTimer.start(qMin(intervalMs, retryMs));
}

void CoreWatchdog::stop()
{
    // A new number makes the callbacks of a probe already under way stale.
    ++m_probeSeq;
    m_probeTimer.stop();
    m_timeoutTimer.stop();
    dropSocket();
    m_port = 0;
    m_failures = 0;
    m_answered = false;
    m_answeredAtMs = 0;
}

void CoreWatchdog::dropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    // The member is cleared and the signals are cut before abort, which could otherwise report a
    // disconnect as another miss. Deletion is deferred because this can run inside one of the
    // socket's own signals.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void CoreWatchdog::probe()
{
    if (m_port == 0)
        return;
    // Armed before the hang check, so a simulated hang also ends in finishProbe.
    m_timeoutTimer.start(probeTimeoutMs);
    if (m_answered && hangAfterMs >= 0 && QDateTime::currentMSecsSinceEpoch() - m_answeredAtMs >= hangAfterMs)
        return; // the simulated hang: the time-out counts a miss

    QTcpSocket *socket = probeSocket(this);
    m_socket = socket;
    const int seq = m_probeSeq;
    // A callback counts only for the same run and the same socket; a late signal from an earlier
    // probe changes nothing.
    auto current = [this, seq, socket] { return seq == m_probeSeq && socket == m_socket; };
    connect(socket, &QTcpSocket::connected, this, [this, socket, current] {
        if (current())
            socket->write(probeBytes(m_speaks));
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, current] {
        if (current() && socket->bytesAvailable() > 0)
            finishProbe(true);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, current] {
        if (current())
            finishProbe(false);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, current] {
        if (current())
            finishProbe(false);
    });
    socket->connectToHost(QHostAddress::LocalHost, quint16(m_port));
}

void CoreWatchdog::finishProbe(bool ok)
{
    m_timeoutTimer.stop();
    dropSocket();
    if (m_port == 0)
        return;
    int wait = retryMs;
    // With the default times and probes that time out, the hang is reported 30 s after the last
    // answer: 15 s of waiting, three time-outs of 3 s and two waits of 3 s between them.
    if (ok) {
        if (!m_answered) {
            m_answered = true;
            m_answeredAtMs = QDateTime::currentMSecsSinceEpoch();
        } else if (m_failures > 0) {
            conn::log(LogTag::Core, false,
                      QStringLiteral("core watchdog: 127.0.0.1:%1 answers again after %2 failed checks")
                          .arg(m_port)
                          .arg(m_failures));
        }
        m_failures = 0;
        wait = intervalMs;
    } else if (m_answered) {
        ++m_failures;
        conn::log(LogTag::Core, false,
                  QStringLiteral("core watchdog: no answer from 127.0.0.1:%1 (%2 of %3)")
                      .arg(m_port)
                      .arg(m_failures)
                      .arg(maxFailures));
        if (m_failures >= maxFailures) {
            // stop clears m_port, so the number is kept first. Stopping comes before the signal so
            // that a handler may call start without having its new watch undone.
            const int port = m_port;
            stop();
            emit hung(port);
            return;
        }
    }
    m_probeTimer.start(wait);
}

void CoreWatchdog::probeOnce(QObject *context, int port, Speaks speaks, int timeoutMs, std::function<void(bool)> done)
{
    QTcpSocket *socket = probeSocket(context);
    auto finished = std::make_shared<bool>(false);
    // The shared flag lets only the first outcome through, be it an answer, an error or the
    // time-out. The socket is silenced before abort, and `done` comes last.
    auto finish = [socket, finished, done = std::move(done)](bool result) {
        if (*finished)
            return;
        *finished = true;
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        done(result);
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, speaks] { socket->write(probeBytes(speaks)); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(false); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [finish] { finish(false); });
    // With the socket as context, the timer's callback goes when the socket does.
    QTimer::singleShot(timeoutMs, socket, [finish] { finish(false); });
    socket->connectToHost(QHostAddress::LocalHost, quint16(port));
}

} // namespace tavrine
