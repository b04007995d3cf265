// What happens to a connection after the machine slept: in stages with time
// limits, the link to the service is renewed and the tunnel tested; a
// tunnel that survived is kept and watched again, one that did not is
// reconnected, up to three attempts. It never disconnects by itself. It
// reaches the connection manager only through its hooks.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace tavrine {

class SleepRecovery : public QObject {
    Q_OBJECT

public:
    explicit SleepRecovery(QObject *parent = nullptr);

    // Hooks the connection manager binds.
    std::function<bool()> connectionUp = [] { return false; }; // connecting or connected
    std::function<bool()> connected = [] { return false; };
    std::function<QString()> selectedId = [] { return QString(); };
    std::function<void()> renewService = [] {};
    std::function<void(std::function<void(bool alive)>)> tunnelAlive = [](std::function<void(bool)> done) {
        done(false);
    };
    std::function<void()> keep = [] {};
    std::function<void()> reconnect = [] {};
    std::function<qint64()> clock;

    int stage1Ms = 35000; // stage 1 must begin within this after the wake
    int reconnectDelayMs = 3000;
    int stage2Ms = 33000;
    int attemptStepMs = 15000; // attempt n is judged n times this later
    int maxAttempts = 3;

    void sleeping();
    void woke(quint64 wakeId, qint64 atMs);
    // The user disconnected or the connection was dropped: any pending stage
    // does nothing. No signal.
    void cancel();
    bool active() const { return m_active; }

signals:
    // A recovery ended by itself: kept or reconnected (true), too late,
    // another server chosen or given up (false).
    void finished(bool ok);

private:
    bool current(quint64 wakeId) const { return wakeId == m_wakeId && m_active; }
    void stage1(quint64 wakeId);
    void stage2(quint64 wakeId);
    void attempt(quint64 wakeId, int n);
    void end(bool ok);

    bool m_wasUp = false;
    bool m_sawSleep = false;
    QString m_sleptProfileId;
    quint64 m_wakeId = 0;
    qint64 m_wakeAtMs = 0;
    bool m_active = false;
};

} // namespace tavrine
