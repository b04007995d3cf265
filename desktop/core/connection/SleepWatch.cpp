/*
 * Notices sleep and wake from two sources, logind's signal and a timer that finds a gap between
 * its ticks, and merges them into aboutToSleep and woke. Both sources end in wake(), and the times
 * it stores keep one wake from being reported twice.
 */
#include "connection/SleepWatch.h"

#include "connection/Neighbours.h"

#include <QDBusConnection>
#include <QDateTime>

namespace tavrine {

using conn::LogTag;

namespace {

const QString Login1 = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString PrepareForSleep = QStringLiteral("PrepareForSleep");

} // namespace

SleepWatch::SleepWatch(QObject *parent)
    : QObject(parent)
    , clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    connect(&m_timer, &QTimer::timeout, this, &SleepWatch::tick);
}

SleepWatch::~SleepWatch()
{
    stop();
}

void SleepWatch::start()
{
    // Makes a repeated start harmless: the bus signal is not connected twice.
    stop();
    // A fresh starting point, so time spent stopped doesn't look like a gap.
    m_lastTickMs = clock();
    m_timer.start(tickMs);
    m_busConnected = QDBusConnection::systemBus().connect(Login1, Login1Path, Login1Manager, PrepareForSleep, this,
                                                          SLOT(onPrepareForSleep(bool)));
    if (!m_busConnected)
        conn::log(LogTag::Init, false, QStringLiteral("logind isn't reachable, only the timer notices sleep"));
}

void SleepWatch::stop()
{
    m_timer.stop();
    if (m_busConnected) {
        QDBusConnection::systemBus().disconnect(Login1, Login1Path, Login1Manager, PrepareForSleep, this,
                                                SLOT(onPrepareForSleep(bool)));
        m_busConnected = false;
    }
}

void SleepWatch::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        systemSleeping();
    else
        systemResumed();
}

void SleepWatch::systemSleeping()
{
    if (m_sleeping)
        return;
    m_sleeping = true;
    conn::log(LogTag::Init, false, QStringLiteral("the system is going to sleep"));
    emit aboutToSleep();
}

void SleepWatch::systemResumed()
{
    // The timer may have reported this wake already.
    if (!m_sleeping && m_lastWakeMs > 0 && clock() - m_lastWakeMs < 10000)
        return;
    wake("system notice");
}

void SleepWatch::tick()
{
    const qint64 now = clock();
    const qint64 previous = m_lastTickMs;
    m_lastTickMs = now;
    // After a wake, both times are equal, so the next tick can't report that wake again: the
    // previous tick must be later than the last wake.
    if (now - previous > gapMs && previous > m_lastWakeMs) {
        conn::log(LogTag::Init, false, QStringLiteral("the timer missed %1 s").arg((now - previous) / 1000));
        wake("timer gap");
    }
}

void SleepWatch::wake(const char *reason)
{
    m_sleeping = false;
    const qint64 now = clock();
    ++m_wakes;
    // Moves the tick time up to the wake, so the time asleep isn't measured by the next tick.
    m_lastTickMs = qMax(m_lastTickMs, now);
    m_lastWakeMs = now;
    conn::log(LogTag::Init, false,
              QStringLiteral("the system woke up (%1), wake %2").arg(QLatin1String(reason)).arg(m_wakes));
    // The number rises with each wake, so a receiver can tell a newer wake from the one it is
    // handling.
    emit woke(m_wakes, now);
}

} // namespace tavrine
