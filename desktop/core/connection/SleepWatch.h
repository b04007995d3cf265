// Notices that the system goes to sleep and that it woke: from logind's
// PrepareForSleep signal on the system bus and, independently, from a 5 s
// timer that finds a gap of more than 30 s between two of its ticks (also
// where no system bus or logind exists). One sleep gives one wake, whichever
// source reports it first.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace tavrine {

class SleepWatch : public QObject {
    Q_OBJECT

public:
    explicit SleepWatch(QObject *parent = nullptr);
    ~SleepWatch() override;

    void start();
    void stop();

    int tickMs = 5000;
    int gapMs = 30000;
    std::function<qint64()> clock;

signals:
    void aboutToSleep();
    // id counts the wakes from 1; atMs is when the wake was noticed.
    void woke(quint64 id, qint64 atMs);

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void tick();
    void systemSleeping();
    void systemResumed();
    void wake(const char *reason);

    QTimer m_timer;
    qint64 m_lastTickMs = 0;
    qint64 m_lastWakeMs = 0;
    quint64 m_wakes = 0;
    bool m_sleeping = false;
    bool m_busConnected = false;
};

} // namespace tavrine
