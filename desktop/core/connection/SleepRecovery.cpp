/*
 * Takes a connection through a wake: sleeping() records whether it was up and with which server,
 * woke() starts stage1(), and a dead tunnel leads on to stage2() and attempt(). The steps are
 * chained by timers and callbacks that carry the wake's id. Each checks current() first, so a
 * newer wake or cancel() makes the pending ones do nothing.
 */
#include "connection/SleepRecovery.h"

#include "connection/Neighbours.h"

#include <QDateTime>
#include <QTimer>

namespace tavrine {

using conn::LogTag;

namespace {

void note(const QString &text, bool error = false)
{
    conn::log(LogTag::Core, error, text);
}

} // namespace

// Wall-clock time, to be comparable with the wake time given to woke(); a replacement clock must
// use the same base.
SleepRecovery::SleepRecovery(QObject *parent)
    : QObject(parent)
    , clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{ }

void SleepRecovery::sleeping()
{
    m_sawSleep = true;
    // What was recorded before the first sleep stays, since the connection may be down in the
    // middle of a recovery.
    if (m_active) {
        note(QStringLiteral("before sleep: a recovery is under way, it goes on after the wake"));
        return;
    }
    m_wasUp = connectionUp();
    m_sleptProfileId = selectedId();
    note(m_wasUp ? QStringLiteral("before sleep: connected, it is kept as it is")
                 : QStringLiteral("before sleep: not connected"));
}

void SleepRecovery::woke(quint64 wakeId, qint64 atMs)
{
    if (m_active) {
        // A sleep during a recovery: start over for the newer wake, still
        // bringing back the server of the first sleep.
        m_wasUp = true;
    } else {
        if (!m_sawSleep) {
            // A wake nobody announced (the timer found a gap).
            m_wasUp = connectionUp();
            m_sleptProfileId = selectedId();
        }
        m_active = m_wasUp;
    }
    m_sawSleep = false;
    // From here on, timers and callbacks of an earlier wake fail the current() check.
    m_wakeId = wakeId;
    m_wakeAtMs = atMs;
    if (!m_active)
        return;
    QTimer::singleShot(0, this, [this, wakeId] { stage1(wakeId); });
}

void SleepRecovery::cancel()
{
    // Cleared even with no recovery under way, so a disconnect between sleep and wake keeps the
    // wake from starting one.
    m_wasUp = false;
    if (!m_active)
        return;
    note(QStringLiteral("wake %1: recovery cancelled").arg(m_wakeId));
    m_active = false;
}

void SleepRecovery::stage1(quint64 wakeId)
{
    if (!current(wakeId))
        return;
    if (clock() - m_wakeAtMs > stage1Ms) {
        note(QStringLiteral("wake %1: stage 1 cancelled, too late").arg(wakeId));
        end(false);
        return;
    }
    renewService();
    tunnelAlive([this, wakeId](bool alive) {
        // The answer may come after a cancel or another wake, so the id is checked again.
        if (!current(wakeId))
            return;
        if (alive && connected()) {
            note(QStringLiteral("wake %1: the tunnel survived the sleep, no reconnect").arg(wakeId));
            m_wasUp = false;
            keep();
            end(true);
            return;
        }
        note(QStringLiteral("wake %1: the tunnel didn't survive the sleep, reconnecting in %2 s")
                 .arg(wakeId)
                 .arg(reconnectDelayMs / 1000));
        QTimer::singleShot(reconnectDelayMs, this, [this, wakeId] { stage2(wakeId); });
    });
}

void SleepRecovery::stage2(quint64 wakeId)
{
    if (!current(wakeId))
        return;
    // Counted from the wake, not from stage 1. A tunnel found dead 31 s after the wake gets here
    // at 34 s, past the 33 s limit, and isn't reconnected, though stage 1 could begin until 35 s.
    if (clock() - m_wakeAtMs <= stage2Ms) {
        m_wasUp = false;
        attempt(wakeId, 1);
        return;
    }
    note(QStringLiteral("wake %1: stage 2 cancelled, too late").arg(wakeId));
    end(false);
}

void SleepRecovery::attempt(quint64 wakeId, int n)
{
    note(QStringLiteral("wake %1: reconnecting, attempt %2 of %3").arg(wakeId).arg(n).arg(maxAttempts));
    reconnect();
    // The waits grow: 15, 30 and 45 s, so giving up comes about 90 s after the first attempt.
    // Success is tested before the server choice, so being connected counts even with another
    // server selected.
    QTimer::singleShot(n * attemptStepMs, this, [this, wakeId, n] {
        if (!current(wakeId))
            return;
        if (connected()) {
            note(QStringLiteral("wake %1: connected again").arg(wakeId));
            end(true);
        } else if (selectedId() != m_sleptProfileId) {
            note(QStringLiteral("wake %1: another server was chosen, no more attempts").arg(wakeId));
            end(false);
        } else if (n < maxAttempts) {
            note(QStringLiteral("wake %1: attempt %2 failed, retrying").arg(wakeId).arg(n));
            attempt(wakeId, n + 1);
        } else {
            note(QStringLiteral("wake %1: attempt %2 failed, giving up").arg(wakeId).arg(n), true);
            end(false);
        }
    });
}

void SleepRecovery::end(bool ok)
{
    // Cleared before the signal, so a listener already sees active() as false.
    m_active = false;
    emit finished(ok);
}

} // namespace tavrine
