// The sleep watch on a private system bus with a fake logind, and its timer
// against a clock the test moves.
#include "FakeLogind.h"
#include "PrivateBus.h"
#include "Prerequisite.h"
#include "SocketPeer.h"
#include "connection/SleepWatch.h"
#include "log/AppLog.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

namespace {

int logLines(const QString &text)
{
    int n = 0;
    for (const AppLog::Line &line : AppLog::instance().lines())
        n += line.text.endsWith(text) ? 1 : 0;
    return n;
}

class SleepWatchTest : public testing::Test {
public:
    static PrivateBus *bus;
    static void SetUpTestSuite() { bus = new PrivateBus; }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    qint64 now = 1'000'000;
    SleepWatch watch;
    QSignalSpy sleeps {&watch, &SleepWatch::aboutToSleep};
    QSignalSpy wakes {&watch, &SleepWatch::woke};

    void SetUp() override
    {
        TAVRINE_REQUIRE(bus->missing().empty(), bus->missing());
        ASSERT_TRUE(bus->running());
        watch.clock = [this] { return now; };
        watch.tickMs = 20;
    }

    // Lets the timer tick a few times at the current fake time.
    void ticks()
    {
        waitUntil([] { return false; }, 120);
    }
};

PrivateBus *SleepWatchTest::bus = nullptr;

TEST_F(SleepWatchTest, LogindSleepAndResumeMakeOneWake)
{
    FakeLogind logind(bus->address());
    ASSERT_TRUE(logind.registered());
    // The hour jumps before the resume notice travels the bus: a tick in
    // between would report the wake first (the timer's own test covers that).
    watch.gapMs = 2 * 3'600'000;
    watch.start();
    EXPECT_EQ(logLines("logind isn't reachable, only the timer notices sleep"), 0);

    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(waitUntil([&] { return sleeps.size() == 1; }));
    now += 3'600'000; // an hour asleep
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return wakes.size() == 1; }));
    EXPECT_EQ(sleeps.size(), 1) << "two notices, one sleep";
    EXPECT_EQ(wakes[0], QVariantList({quint64(1), now}));
    EXPECT_EQ(logLines("the system woke up (system notice), wake 1"), 1);
    watch.gapMs = 30000;
    ticks();
    EXPECT_EQ(wakes.size(), 1) << "the next tick measures from the wake";

    watch.stop();
    ASSERT_TRUE(logind.prepareForSleep(true));
    ticks();
    EXPECT_EQ(sleeps.size(), 1) << "a stopped watch hears nothing";
}

TEST_F(SleepWatchTest, TimerGapAndALateLogindResume)
{
    FakeLogind logind(bus->address());
    watch.start();
    ticks();
    now += 30'000;
    ticks();
    EXPECT_EQ(wakes.size(), 0) << "a gap of exactly 30 s is no wake";
    now += 30'001;
    ASSERT_TRUE(waitUntil([&] { return wakes.size() == 1; }));
    EXPECT_EQ(logLines("the timer missed 30 s"), 1);
    EXPECT_EQ(logLines("the system woke up (timer gap), wake 1"), 1);

    // logind's resume for the same sleep, 5 s after the timer noticed it.
    now += 5'000;
    ASSERT_TRUE(logind.prepareForSleep(false));
    ticks();
    EXPECT_EQ(wakes.size(), 1);
    // 12 s after it: a wake of its own.
    now += 7'000;
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return wakes.size() == 2; }));
    EXPECT_EQ(wakes[1][0].toULongLong(), 2u);
}

} // namespace
