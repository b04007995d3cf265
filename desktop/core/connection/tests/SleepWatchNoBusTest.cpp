// Without a system bus the sleep watch says so once and relies on its timer.
// A process of its own: the system bus is chosen at its first use.
#include "SocketPeer.h"
#include "TestSupport.h"
#include "connection/SleepWatch.h"
#include "log/AppLog.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

TEST(SleepWatchWithoutBus, TimerAloneNoticesTheWake)
{
    EnvOverride bus("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/system_bus"));
    qint64 now = 5'000'000;
    SleepWatch watch;
    watch.clock = [&] { return now; };
    watch.tickMs = 20;
    QSignalSpy wakes(&watch, &SleepWatch::woke);
    watch.start();
    int reported = 0;
    for (const AppLog::Line &line : AppLog::instance().lines())
        reported += line.text.endsWith("logind isn't reachable, only the timer notices sleep") ? 1 : 0;
    EXPECT_EQ(reported, 1);
    now += 600'000;
    ASSERT_TRUE(waitUntil([&] { return wakes.size() == 1; }));
    EXPECT_EQ(wakes[0], QVariantList({quint64(1), now}));
}
