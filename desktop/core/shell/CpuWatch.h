// Watches the program's own processor time: a sample every 15 s, and a
// verdict over the last five samples (about a minute). Half a core or more
// on average raises busy(cores), at most once per six hours.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class CpuWatch : public QObject {
    Q_OBJECT

public:
    struct Sample {
        qint64 wallMs = 0; // wall-clock time, ms since the epoch
        qint64 cpuMs = 0; // user plus system time of the process
    };

    static constexpr int IntervalMs = 15000;
    static constexpr int WindowSamples = 5;
    static constexpr double BusyCores = 0.5;
    static constexpr qint64 QuietMs = 21'600'000; // six hours

    explicit CpuWatch(QObject *parent = nullptr);

    // Starts sampling; the first sample comes one interval later.
    void start();
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    void setInterval(int ms) { m_timer.setInterval(ms); }

    // The process's processor time in milliseconds, or -1.
    static qint64 processCpuMs();
    // Records a sample; the average cores to report, or -1 for nothing.
    double add(qint64 nowMs, qint64 cpuMs);

    // Where the samples come from; tests give their own clocks.
    std::function<qint64()> cpuClock = &CpuWatch::processCpuMs;
    std::function<qint64()> wallClock = [] { return QDateTime::currentMSecsSinceEpoch(); };

signals:
    void busy(double cores);

private:
    void tick();

    QTimer m_timer;
    QList<Sample> m_samples;
    qint64 m_lastAlertMs = -1;
};
