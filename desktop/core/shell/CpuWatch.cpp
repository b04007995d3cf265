/*
 * A timer takes readings of both clocks and hands them to add(), which keeps a sliding window and
 * returns a verdict that tick() turns into a signal. add() gets its times as arguments, so it
 * works without the timer. A failing processor clock stops the timer until start() is called
 * again.
 */
#include "shell/CpuWatch.h"

#include <sys/resource.h>

CpuWatch::CpuWatch(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CpuWatch::tick);
}

void CpuWatch::start()
{
    m_timer.start();
}

qint64 CpuWatch::processCpuMs()
{
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    const auto ms = [](const timeval &t) { return qint64(t.tv_sec) * 1000 + qint64(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double CpuWatch::add(qint64 nowMs, qint64 cpuMs)
{
    m_samples.append({nowMs, cpuMs});
    if (m_samples.size() < WindowSamples)
        return -1;
    while (m_samples.size() > WindowSamples)
        m_samples.removeFirst();

    const Sample first = m_samples.first();
    const Sample last = m_samples.last();
    const qint64 wall = last.wallMs - first.wallMs;
    const qint64 cpu = last.cpuMs - first.cpuMs;
    if (wall <= 0 || cpu < 0) {
        // The clock went back: start a new window from the newest sample.
        m_samples = {last};
        return -1;
    }
    // Five samples 15 s apart span 60000 ms, so 30000 ms of processor time gives 0.5, just enough
    // to report.
    const double cores = double(cpu) / double(wall);
    if (cores < BusyCores)
        return -1;
    if (m_lastAlertMs >= 0 && nowMs - m_lastAlertMs < QuietMs)
        return -1;
    m_lastAlertMs = nowMs;
    // Keeping only the newest sample means four more are needed before the next verdict.
    m_samples = {last};
    return cores;
}

void CpuWatch::tick()
{
    const qint64 cpu = cpuClock();
    if (cpu < 0) {
        m_timer.stop();
        return;
    }
    const double cores = add(wallClock(), cpu);
    if (cores >= 0)
        emit busy(cores);
}
