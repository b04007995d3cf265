// The stages of a recovery after a wake, driven through its hooks with its
// waits shortened: what it keeps, what it reconnects, when it gives up.
#include "LogLines.h"
#include "SocketPeer.h"
#include "connection/SleepRecovery.h"
#include "log/AppLog.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// A stand-in for the connection manager: what the hooks see and do.
class Recovery : public testing::Test {
public:
    // Declared before the spy, which takes its address on construction and has to be destroyed
    // first.
    SleepRecovery recovery;
    QSignalSpy finished {&recovery, &SleepRecovery::finished};
    // connectionUp decides whether there is anything to recover, while connected tells whether a
    // reconnect attempt worked, so a test can set the two apart.
    bool up = true;
    bool isConnected = true;
    QString selected = "server-a";
    bool alive = true;
    int renewals = 0;
    int kept = 0;
    int reconnects = 0;
    // What a reconnect leads to.
    std::function<void()> onReconnect = [] {};
    quint64 wakeIds = 0;

    void SetUp() override
    {
        // The hooks read the fields on each call, so a test can change an answer in the middle of
        // a recovery.
        recovery.connectionUp = [this] { return up; };
        recovery.connected = [this] { return isConnected; };
        recovery.selectedId = [this] { return selected; };
        recovery.renewService = [this] { ++renewals; };
        // Answers inside the call: done runs before this hook returns.
        recovery.tunnelAlive = [this](std::function<void(bool)> done) { done(alive); };
        recovery.keep = [this] { ++kept; };
        recovery.reconnect = [this] {
            ++reconnects;
            onReconnect();
        };
        // 30 ms shows up as 0 s in the log line that announces the reconnect.
        recovery.reconnectDelayMs = 30;
        recovery.attemptStepMs = 60;
    }

    quint64 sleepAndWake()
    {
        recovery.sleeping();
        // The id goes up before use, so the first wake is 1 and the returned value matches the log
        // lines. The stages judge from the wake time whether they run too late.
        recovery.woke(++wakeIds, QDateTime::currentMSecsSinceEpoch());
        return wakeIds;
    }
    void settle(int ms = 400)
    {
        // The predicate never holds, so the event loop runs for the whole time. 400 ms is well
        // above both shortened waits, so a stage that should not come would show up.
        waitUntil([] { return false; }, ms);
    }
};

TEST_F(Recovery, NothingToRecoverWhenNotConnectedBeforeTheSleep)
{
    up = false;
    sleepAndWake();
    EXPECT_FALSE(recovery.active());
    settle();
    EXPECT_EQ(renewals, 0);
    EXPECT_EQ(finished.size(), 0);
    EXPECT_TRUE(logHas("before sleep: not connected"));
}

TEST_F(Recovery, TunnelThatSurvivedIsKept)
{
    const quint64 id = sleepAndWake();
    EXPECT_TRUE(recovery.active());
    EXPECT_EQ(renewals, 0) << "stage 1 runs on a later turn";
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(reconnects, 0);
    EXPECT_FALSE(recovery.active());
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: the tunnel survived the sleep, no reconnect").arg(id)));
}

TEST_F(Recovery, DeadTunnelIsReconnected)
{
    alive = false;
    onReconnect = [this] { isConnected = true; };
    // up stays true, so the sleep still finds a connection to recover; only the reconnect hook
    // sets isConnected again.
    isConnected = false;
    const quint64 id = sleepAndWake();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(kept, 0);
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: the tunnel didn't survive the sleep, reconnecting in 0 s").arg(id)));
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: reconnecting, attempt 1 of 3").arg(id)));
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: connected again").arg(id)));
}

TEST_F(Recovery, GivesUpAfterThreeAttempts)
{
    // onReconnect keeps its empty default, so isConnected stays false and each attempt fails.
    alive = false;
    isConnected = false;
    const quint64 id = sleepAndWake();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(reconnects, 3);
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: attempt 2 failed, retrying").arg(id)));
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: attempt 3 failed, giving up").arg(id)));
}

TEST_F(Recovery, AnotherServerChosenStopsTheAttempts)
{
    alive = false;
    isConnected = false;
    // The choice changes inside attempt 1, so the check after it sees server-b where the sleep had
    // found server-a.
    onReconnect = [this] { selected = "server-b"; };
    const quint64 id = sleepAndWake();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(reconnects, 1);
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: another server was chosen, no more attempts").arg(id)));
}

TEST_F(Recovery, CancelEndsItWithoutASignal)
{
    alive = false;
    isConnected = false;
    const quint64 id = sleepAndWake();
    // Stage 1 has run by now and the reconnect still waits for its 30 ms, so the cancel falls
    // between the stages.
    ASSERT_TRUE(waitUntil([&] { return renewals == 1; }));
    recovery.cancel();
    EXPECT_FALSE(recovery.active());
    settle();
    EXPECT_EQ(reconnects, 0) << "the pending stage does nothing";
    EXPECT_EQ(finished.size(), 0);
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: recovery cancelled").arg(id)));
}

TEST_F(Recovery, SecondSleepDuringARecoveryStartsOverForTheFirstServer)
{
    alive = false;
    isConnected = false;
    // A longer step keeps attempt 1 undecided while the second sleep arrives.
    recovery.attemptStepMs = 400;
    sleepAndWake();
    ASSERT_TRUE(waitUntil([&] { return reconnects == 1; }));
    selected = "server-b"; // changes between the sleeps do not count
    // A sleep that read the connection afresh would find nothing to recover here.
    up = false;
    recovery.sleeping();
    EXPECT_TRUE(logHas("before sleep: a recovery is under way, it goes on after the wake"));
    selected = "server-a";
    recovery.woke(++wakeIds, QDateTime::currentMSecsSinceEpoch());
    EXPECT_TRUE(recovery.active());
    ASSERT_TRUE(waitUntil([&] { return renewals == 2; })) << "stage 1 again";
    // Judged against the server of the first sleep: server-a is no other.
    ASSERT_TRUE(
        waitUntil([&] { return logHas(QStringLiteral("wake %1: attempt 1 failed, retrying").arg(wakeIds)); }, 3000));
    // Set only once attempt 1 of the second wake has failed, so attempt 2 finds the connection
    // back.
    isConnected = true;
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 3000));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_TRUE(logHas(QStringLiteral("wake %1: connected again").arg(wakeIds)));
    EXPECT_EQ(reconnects, 3) << "one for the first wake, two for the second";
}

TEST_F(Recovery, StagesThatRunTooLateGiveUp)
{
    const qint64 woke = QDateTime::currentMSecsSinceEpoch();
    // The wake looks 35.001 s old whenever the stage really runs, so stage 1 stops before it
    // renews the service.
    recovery.clock = [woke] { return woke + 35'001; };
    recovery.sleeping();
    recovery.woke(7, woke);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(renewals, 0);
    EXPECT_TRUE(logHas("wake 7: stage 1 cancelled, too late"));

    // Stage 1 in time, stage 2 too late.
    alive = false;
    int calls = 0;
    // The first reading gives 1 s after the wake and the later ones 33.001 s, so this counts on
    // stage 1 reading the clock exactly once and on nothing reading it earlier.
    recovery.clock = [&] { return woke + (calls++ == 0 ? 1000 : 33'001); };
    recovery.sleeping();
    recovery.woke(8, woke);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(reconnects, 0);
    EXPECT_TRUE(logHas("wake 8: stage 2 cancelled, too late"));
}

TEST_F(Recovery, WakeWithoutASleepNoticeReadsTheConnectionAtTheWake)
{
    recovery.woke(3, QDateTime::currentMSecsSinceEpoch());
    EXPECT_TRUE(recovery.active());
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(kept, 1);
}

} // namespace
