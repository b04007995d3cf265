/*
 * Drives CpuWatch with made-up wall and CPU times, so hours of load pass in an instant. Most cases
 * hand samples straight to add(), where a negative result means no alert and any other is the load
 * in cores. The last case lets the timer run and swaps both clocks for counters.
 */
#include "shell/CpuWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr qint64 Tick = CpuWatch::IntervalMs;

// Feeds ticks at a steady load; returns the verdict of each tick.
QList<double> feed(CpuWatch &watch, qint64 &now, qint64 &cpu, double cores, int ticks)
{
    QList<double> verdicts;
    for (int i = 0; i < ticks; ++i) {
        now += Tick;
        // Six hours in 1440 ticks makes a tick 15000 ms, so 0.6 cores adds 9000 ms of CPU time.
        cpu += qint64(cores * Tick);
        verdicts << watch.add(now, cpu);
    }
    return verdicts;
}

} // namespace

TEST(CpuWatch, SteadyLoadAlertsAtTheFifthTickThenStaysQuietForSixHours)
{
    CpuWatch watch;
    qint64 now = 1'700'000'000'000;
    qint64 cpu = 0;
    const QList<double> first = feed(watch, now, cpu, 0.6, 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(first[i], 0) << i;
    EXPECT_NEAR(first[4], 0.6, 0.001);

    // Still busy: nothing for six hours (1440 ticks).
    const QList<double> later = feed(watch, now, cpu, 0.6, 1439);
    EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](double v) { return v < 0; }));
    // Tick 1440 after the alert completes the six hours, so the verdict comes back.
    EXPECT_NEAR(feed(watch, now, cpu, 0.6, 1).first(), 0.6, 0.001);
}

TEST(CpuWatch, BelowHalfACoreNeverAlerts)
{
    CpuWatch watch;
    qint64 now = 0;
    qint64 cpu = 0;
    const QList<double> verdicts = feed(watch, now, cpu, 0.49, 40);
    EXPECT_TRUE(std::all_of(verdicts.begin(), verdicts.end(), [](double v) { return v < 0; }));
}

TEST(CpuWatch, ClockSetBackStartsANewWindow)
{
    CpuWatch watch;
    qint64 now = 10'000'000;
    qint64 cpu = 0;
    feed(watch, now, cpu, 1.0, 4);
    // The last sample was at 10'000'000 + 4 ticks, so this one lands one tick before the starting
    // time.
    now -= 5 * Tick; // the fifth sample lies before the first
    cpu += Tick;
    EXPECT_LT(watch.add(now, cpu), 0);
    // The window restarts from that sample: four more ticks to a verdict.
    const QList<double> verdicts = feed(watch, now, cpu, 1.0, 4);
    EXPECT_LT(verdicts[2], 0);
    EXPECT_NEAR(verdicts[3], 1.0, 0.001);
}

TEST(CpuWatch, QuietPeriodEdge)
{
    struct Case {
        qint64 gap;
        bool alerts;
    };
    // One millisecond either side of six hours: 21'600'000 ms itself already alerts.
    for (const Case c : {Case {21'599'999, false}, Case {21'600'000, true}}) {
        CpuWatch watch;
        const qint64 start = 1'000'000;
        for (int i = 0; i < 4; ++i)
            watch.add(start + i * Tick, i * Tick);
        ASSERT_GE(watch.add(start + 4 * Tick, 4 * Tick), 0);
        const qint64 alertAt = start + 4 * Tick;
        // Four busy ticks that end exactly `gap` after the alert.
        for (int i = 3; i >= 1; --i)
            watch.add(alertAt + c.gap - i * Tick, 10 * c.gap - i * Tick);
        // CPU time of ten times the gap keeps the load high even when measured back to the alert,
        // so the quiet period alone decides.
        EXPECT_EQ(watch.add(alertAt + c.gap, 10 * c.gap) >= 0, c.alerts) << c.gap;
    }
}

TEST(CpuWatch, TicksSampleTheClocksAndAFailedReadingStopsThem)
{
    static char name[] = "cpu_watch_test";
    char *argv[] = {name};
    int argc = 1;
    // The watch's timer needs an application object and its event loop, which qWaitFor() runs.
    QCoreApplication app(argc, argv);
    CpuWatch watch;
    qint64 wall = 0;
    qint64 cpu = 0;
    int readings = 0;
    watch.wallClock = [&] { return wall += Tick; };
    watch.cpuClock = [&] {
        ++readings;
        // Each reading adds 13500 ms to a 15000 ms tick, a load of 0.9; the seventh fails.
        return readings > 6 ? -1 : cpu += 9 * Tick / 10;
    };
    QSignalSpy busy(&watch, &CpuWatch::busy);
    // Shortens only the real wait: the load comes from the counters, which still step a whole
    // tick.
    watch.setInterval(5);
    watch.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.isActive(); }, 5000));
    ASSERT_EQ(busy.size(), 1) << "the fifth sample gives the verdict";
    EXPECT_NEAR(busy.first().first().toDouble(), 0.9, 0.001);
    EXPECT_EQ(readings, 7) << "a failed reading stops the watch for good";
    EXPECT_GT(CpuWatch::processCpuMs(), 0);
}
