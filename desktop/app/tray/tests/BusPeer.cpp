/*
 * Runs the helper process and turns its output into a growing list of lines: read() drains the
 * pipe, and waitFor() and lines() call it before they look at the list. Lines are never taken off
 * that list, so a wait is also met by one that came earlier. The two free functions start their
 * work asynchronously and then spin a local event loop until it ends.
 */
#include "BusPeer.h"

#include "BuiltPaths.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace tavrine::test {

BusPeer::BusPeer(const QStringList &args)
{
    // Runs in the child before the program starts; the peer then gets SIGTERM if the test dies
    // without reaching the destructor.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QString::fromUtf8(TRAY_BUS_PEER), args);
    m_ready = waitFor(QStringLiteral("ready"), 10000);
}

BusPeer::~BusPeer()
{
    stop();
}

void BusPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(3000);
}

void BusPeer::read()
{
    m_partial += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_partial.left(end));
        // What follows the last line feed stays for the next read, so a line or a UTF-8 character
        // cut by the pipe is decoded whole.
        m_partial.remove(0, end + 1);
        m_lines.append(line);
    }
}

bool BusPeer::waitFor(const QString &prefix, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        read();
        for (const QString &line : std::as_const(m_lines)) {
            if (line.startsWith(prefix))
                return true;
        }
        // Tested after the scan, so output already received is searched even when time is up or
        // the peer has ended.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(10);
    }
}

QStringList BusPeer::lines(int settleMs)
{
    if (settleMs > 0)
        QTest::qWait(settleMs);
    read();
    QStringList events = m_lines;
    events.removeAll(QStringLiteral("ready"));
    return events;
}

int BusPeer::count(const QString &prefix)
{
    const QStringList events = lines();
    return int(std::count_if(events.begin(), events.end(), [&](const QString &l) { return l.startsWith(prefix); }));
}

Gdbus gdbus(const QStringList &args)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("gdbus"), args);
    // A failed start can be reported inside start(), before the loop runs; nothing would then end
    // the loop.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

QVariant readItemProperty(const QString &service, const QString &name)
{
    const QString connectionName = QStringLiteral("tray-test-reader");
    // Later calls get this same connection back by its name.
    QDBusConnection reader =
        QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), connectionName);
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    QDBusPendingCallWatcher watcher(reader.asyncCall(get, 5000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    const QDBusMessage reply = watcher.reply();
    QVariant value = reply.arguments().value(0);
    // Get wraps its answer in a variant. Compound values stay a QDBusArgument, which the caller
    // has to unpack.
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace tavrine::test
