// The core client over both transports: a scripted service on a real Unix
// socket, and a scripted child process on real pipes.
#include "ReplyCatch.h"
#include "connection/CoreClient.h"

#include "SocketPeer.h"
#include "TestSupport.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <optional>

using tavrine::CoreClient;
using tavrine::CoreStats;
using namespace tavrine::test;

namespace {

// Fixture for the socket transport. The client is declared last, so it is destroyed first, while
// the peer it talks to and the data directory still exist.
class ClientOnService : public testing::Test {
protected:
    TempDataDir data;
    std::unique_ptr<SocketPeer> peer;
    CoreClient client;

    // Replaces the scripted service and points the client at its socket. A second call builds the
    // new peer before the old one is destroyed. It has to come before useService, which starts
    // talking to the socket.
    void serve(SocketPeer::Script script)
    {
        peer = std::make_unique<SocketPeer>(std::move(script));
        client.setSocketPath(peer->path());
    }
    // Switches to the service without a hello reaching the script.
    void useService() { client.useService(true); }
};

// Script shared by several tests: the method name picks the way the answer arrives, whole, in
// pieces, without a line feed, as an error or not at all. A method it has no branch for gets an
// empty result under its own id.
PeerAnswer byMethod(const QJsonObject &request)
{
    const QString method = request.value("method").toString();
    const qint64 id = request.value("id").toInteger();
    // Plays a service that doesn't know hello. OlderServiceWithoutHelloGetsNoHeartbeats depends on
    // this answer.
    if (method == "hello")
        return PeerAnswer::error(QStringLiteral("unknown method \"hello\""), id);
    if (method == "pieces") {
        // For id 2 the pieces are {"id" then :2,"result then the rest with the line feed, so the
        // cuts fall inside the JSON and the client has to collect the bytes before it parses them.
        const QByteArray line = "{\"id\":" + QByteArray::number(id) + ",\"result\":{\"x\":1}}\n";
        return {{line.left(5), line.mid(5, 10), line.mid(15)}, false}; // stays open: the line feed completes it
    }
    // Also carries leading spaces and no id: the client is expected to take it as the answer once
    // the connection closes.
    if (method == "cut")
        return {{"  {\"result\":{\"cut\":true}}"}, true}; // no line feed, then the peer closes
    if (method == "fail")
        return PeerAnswer::error(QStringLiteral("engine: it broke"), id);
    if (method == "garbage")
        return {{"not json\n"}, true};
    if (method == "hangup")
        return PeerAnswer::hangUp();
    if (method == "version")
        return PeerAnswer::result({{"engine", "4.34.0"}}, id);
    return PeerAnswer::result({}, id);
}

// Sends four calls at once after the hello, each answered in a different way, then checks what
// each callback got, how often it ran and which ids went out.
TEST_F(ClientOnService, RepliesIdsAndErrors)
{
    serve(byMethod);
    useService();
    // The hello must be in before the calls start, because the ids and positions checked below
    // count it as the first request.
    ASSERT_TRUE(waitUntil([&] { return peer->requests.size() == 1; })) << "the hello";

    Catch pieces, cut, fail, garbage;
    // The caller's own id of 77 must be overwritten while the unknown key extra is passed on; both
    // are checked on the recorded request.
    client.call("pieces", {{"extra", "v"}, {"id", 77}}, 0, pieces.fn());
    EXPECT_EQ(pieces.calls, 0) << "never inside the call";
    client.call("cut", {}, 0, cut.fn());
    client.call("fail", {}, 0, fail.fn());
    client.call("garbage", {}, 0, garbage.fn());
    ASSERT_TRUE(waitUntil([&] { return pieces.reply && cut.reply && fail.reply && garbage.reply; }));

    EXPECT_EQ(pieces.reply->result, QJsonObject({{"x", 1}}));
    EXPECT_TRUE(pieces.reply->error.isEmpty());
    EXPECT_EQ(cut.reply->result, QJsonObject({{"cut", true}}));
    EXPECT_TRUE(fail.reply->result.isEmpty());
    EXPECT_EQ(fail.reply->error, "engine: it broke");
    // Only the prefix is compared, since the words after it depend on what the parser found wrong.
    EXPECT_TRUE(garbage.reply->error.startsWith("bad response from the core: ")) << garbage.reply->error.toStdString();

    // hello took id 1; ids go on over the run and replace the caller's own.
    QList<qint64> ids;
    for (const QJsonObject &r : peer->requests)
        ids << r.value("id").toInteger();
    EXPECT_EQ(ids, QList<qint64>({1, 2, 3, 4, 5}));
    EXPECT_EQ(peer->requests[1].value("extra"), "v");
    // The peer closes the connection after cut and garbage. That close must not run a callback
    // again after its reply.
    for (const Catch *c : {&pieces, &cut, &fail, &garbage})
        EXPECT_EQ(c->calls, 1);
}

// Follows the hold connection through two starts, a stop and a shutdown: the second start reuses
// what the first opened, and only the shutdown lets go of it.
TEST_F(ClientOnService, HoldConnectionLivesFromStartToShutdown)
{
    serve(byMethod);
    useService();
    Catch first, second, stopped;
    // start reports just an error text, so the lambda wraps it in a Reply; an empty text still
    // makes the reply present, which is what the wait looks for.
    client.start("{}", [&](const QString &e) { first.reply = Reply {{}, e}; });
    client.start("{}", [&](const QString &e) { second.reply = Reply {{}, e}; });
    ASSERT_TRUE(waitUntil([&] { return first.reply && second.reply; }));
    EXPECT_EQ(peer->holds.size(), 1);
    client.stop([&](const QString &e) { stopped.reply = Reply {{}, e}; });
    ASSERT_TRUE(stopped.wait());
    EXPECT_EQ(peer->openHolds(), 1) << "stop keeps the hold connection";
    client.shutdown();
    // The peer learns of the close through its own socket, so this is waited for and not checked
    // at once.
    EXPECT_TRUE(waitUntil([&] { return peer->openHolds() == 0; }));
}

// One session from hello to loss. The hello hands out number 5, the first heartbeat sends 5 back
// and receives 7 with two events, the next sends 7, and then the service disappears.
TEST_F(ClientOnService, HelloHeartbeatEventsAndLoss)
{
    int beats = 0;
    serve([&](const QJsonObject &r) {
        const qint64 id = r.value("id").toInteger();
        const QString method = r.value("method").toString();
        if (method == "hello")
            return PeerAnswer::result({{"elevated", false}, {"seq", 5}, {"build", "x"}}, id);
        // Only a heartbeat reaches the increment, so hello doesn't count. Just the first one
        // delivers events, which keeps the expected number of signals at two.
        if (method == "heartbeat" && ++beats == 1) {
            QJsonArray events;
            events.append(QJsonObject {{"kind", "tunnelStopped"}, {"seq", 6}});
            events.append(QJsonObject {{"kind", "shutdown"}, {"detail", "system shutdown"}});
            // The reply's 7 is higher than the 6 inside the event, so the check on later
            // heartbeats shows that the client goes by the reply's number.
            return PeerAnswer::result({{"seq", 7}, {"events", events}}, id);
        }
        return PeerAnswer::result({}, id);
    });
    client.heartbeatMs = 100;
    // Both spies must be in place before useService, as a signal sent earlier would not be
    // recorded.
    QSignalSpy events(&client, &CoreClient::serviceEvent);
    QSignalSpy lost(&client, &CoreClient::serviceLost);
    useService();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_FALSE(client.elevated());
    // An event without a detail arrives with an empty text in its place.
    EXPECT_EQ(events[0], QVariantList({"tunnelStopped", ""}));
    EXPECT_EQ(events[1], QVariantList({"shutdown", "system shutdown"}));
    const QJsonObject hello = peer->requests[0];
    EXPECT_EQ(hello.value("method"), "hello");
    EXPECT_EQ(hello.value("client").toString().size(), 32);
    EXPECT_EQ(hello.value("build"), "") << "no core executable to hash";
    EXPECT_EQ(peer->requests[1].value("seq"), 5) << "the heartbeat starts from the hello's number";
    EXPECT_TRUE(waitUntil([&] { return peer->requests.size() > 2 && peer->requests.last().value("seq") == 7; }));

    // The service goes away: two failed heartbeats make one loss.
    peer->stop();
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 15000));
    EXPECT_FALSE(lost[0][0].toBool()) << "unreachable, not hung";
    EXPECT_TRUE(lost[0][1].toString().startsWith(CoreClient::ServiceUnavailableError));
    // A condition that is never true makes a plain pause. At a heartbeat every 100 ms, 2500 ms
    // leaves room for many more failures, none of which may signal again.
    waitUntil([] { return false; }, 2500);
    EXPECT_EQ(lost.size(), 1) << "one series of failures, one signal";
}

// The counterpart of the loss above: the service still accepts requests but stops answering
// heartbeats, which has to be told apart from one that can't be reached.
TEST_F(ClientOnService, HungServiceIsReportedAsHung)
{
    bool silent = false;
    serve([&](const QJsonObject &r) {
        const qint64 id = r.value("id").toInteger();
        if (silent && r.value("method") == "heartbeat")
            return PeerAnswer::silence();
        return PeerAnswer::result({}, id);
    });
    client.heartbeatMs = 100;
    client.heartbeatTimeoutMs = 400;
    QSignalSpy lost(&client, &CoreClient::serviceLost);
    useService();
    // The second request can only come after the hello, so the silence begins on a session that
    // was already working.
    ASSERT_TRUE(waitUntil([&] { return peer->requests.size() >= 2; }));
    silent = true;
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 15000));
    EXPECT_TRUE(lost[0][0].toBool());
    EXPECT_EQ(lost[0][1], CoreClient::ServiceTimeoutError);
}

TEST_F(ClientOnService, RestartIntoTheUpdatedCoreIsAwaited)
{
    // Counts hellos only: the first is told that the service restarts, and later ones get an
    // ordinary empty result.
    int hellos = 0;
    serve([&](const QJsonObject &r) {
        const qint64 id = r.value("id").toInteger();
        if (r.value("method") == "hello" && ++hellos == 1)
            return PeerAnswer::result({{"restarting", true}}, id);
        return PeerAnswer::result({}, id);
    });
    client.restartPollMs = 200;
    QSignalSpy restarted(&client, &CoreClient::serviceRestarted);
    useService();
    ASSERT_TRUE(waitUntil([&] { return hellos == 1; }));
    peer->stop(); // the old service goes away...
    // Several 200 ms polls fit into this pause, and none of them may report the restart while
    // nobody answers.
    waitUntil([] { return false; }, 700);
    EXPECT_TRUE(restarted.isEmpty());
    ASSERT_TRUE(peer->resume()); // ...and the new one answers
    ASSERT_TRUE(waitUntil([&] { return restarted.size() == 1; }, 5000));
    EXPECT_TRUE(restarted[0][0].toBool());
    // The second argument is the length of the wait in milliseconds, and the 700 ms pause lies
    // inside it.
    EXPECT_GE(restarted[0][1].toLongLong(), 700);
    EXPECT_TRUE(waitUntil([&] { return hellos == 2; })) << "a new hello follows";
}

// A wait that runs out ends in failure, says no hello and leaves the heartbeat
// stopped, whether the old service never left or the new one never came.
TEST_F(ClientOnService, RestartWaitsThatRunOutFail)
{
    // Both rounds must end alike. In the first the peer goes on answering, in the second it is
    // stopped and comes back only after the wait has failed.
    for (const bool goesAway : {false, true}) {
        SCOPED_TRACE(goesAway ? "the new service never answers" : "the old service never goes away");
        int hellos = 0;
        serve([&](const QJsonObject &r) {
            const qint64 id = r.value("id").toInteger();
            if (r.value("method") == "hello" && ++hellos == 1)
                return PeerAnswer::result({{"restarting", true}}, id);
            return PeerAnswer::result({}, id);
        });
        // Each round has its own client, so no state of a failed wait carries over; the fixture's
        // client is never switched to the service here.
        CoreClient waiting;
        waiting.setSocketPath(peer->path());
        waiting.restartPollMs = 50;
        waiting.restartPolls = 6;
        waiting.heartbeatMs = 50;
        QSignalSpy restarted(&waiting, &CoreClient::serviceRestarted);
        waiting.useService(true);
        ASSERT_TRUE(waitUntil([&] { return hellos == 1; }));
        if (goesAway)
            peer->stop();
        ASSERT_TRUE(waitUntil([&] { return restarted.size() == 1; }, 10000));
        EXPECT_FALSE(restarted[0][0].toBool());
        // Six polls, each at least 50 ms after the one before.
        EXPECT_GE(restarted[0][1].toLongLong(), 6 * 50);
        // Taken after the failure, so whatever the polls themselves sent is already counted.
        const qsizetype seen = peer->requests.size();
        // The peer has to be back, or a stray hello or heartbeat would have nobody to record it.
        if (goesAway) {
            ASSERT_TRUE(peer->resume());
        }
        // Eight heartbeat intervals of 50 ms, enough for a timer left running to show itself.
        waitUntil([] { return false; }, 400);
        EXPECT_EQ(hellos, 1);
        EXPECT_EQ(peer->requests.size(), seen) << "no heartbeat after a failed wait";
    }
}

TEST_F(ClientOnService, OlderServiceWithoutHelloGetsNoHeartbeats)
{
    serve(byMethod);
    client.heartbeatMs = 50;
    useService();
    // Eight heartbeat intervals pass, yet the refused hello must stay the only request.
    waitUntil([] { return false; }, 400);
    ASSERT_EQ(peer->requests.size(), 1);
    EXPECT_EQ(peer->requests[0].value("method"), "hello");
    client.useService(true);
    EXPECT_EQ(peer->requests.size(), 1) << "already on the service: nothing happens";
}

// Fixture for the child process transport: no socket path is set and useService isn't called, so
// requests go to the executable. Tests that need another program call setExecutable again before
// their first request.
class ClientOnChild : public testing::Test {
protected:
    TempDataDir data;
    CoreClient client;
    void SetUp() override { client.setExecutable(scriptedCore(), data.path()); }
};

// A start that can't work must still report through the callback after call has returned, just as
// a real reply does.
TEST_F(ClientOnChild, MissingExecutableReportsLater)
{
    const QString exe = data.file("no-core");
    client.setExecutable(exe, data.path());
    Catch call, stop;
    client.call("version", {}, 0, call.fn());
    EXPECT_EQ(call.calls, 0);
    client.stop([&](const QString &e) { stop.reply = Reply {{}, e}; });
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.reply->error, exe + " not found");
    ASSERT_TRUE(stop.wait());
    EXPECT_TRUE(stop.reply->error.isEmpty()) << "stop with no child sends nothing";
}

TEST_F(ClientOnChild, SetupReadsEngineVersionAndStatsAreTyped)
{
    QSignalSpy changed(&client, &CoreClient::engineVersionChanged);
    // An empty text means success, so optional is what tells finished from not yet called.
    std::optional<QString> first, second;
    client.setup("/tmp", [&](const QString &e) { first = e; });
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    client.setup("/tmp", [&](const QString &e) { second = e; });
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*first, "");
    EXPECT_EQ(client.engineVersion(), "4.34.0");
    // The second setup reads the same version again, and an unchanged value must not signal.
    EXPECT_EQ(changed.size(), 1);

    std::optional<CoreStats> stats;
    client.stats({"proxy", "direct"}, [&](const CoreStats &s, const QString &e) {
        EXPECT_TRUE(e.isEmpty());
        stats = s;
    });
    ASSERT_TRUE(waitUntil([&] { return stats.has_value(); }));
    EXPECT_TRUE(stats->running);
    EXPECT_EQ(stats->uplink, 10);
    EXPECT_EQ(stats->downlink, 0) << "not an integral number";
    EXPECT_EQ(stats->outbounds.value("proxy"), 7);
    // value gives 0 for a missing key as well, so contains is needed to prove that the tag is
    // listed.
    EXPECT_TRUE(stats->outbounds.contains("direct"));
    EXPECT_EQ(stats->outbounds.value("direct"), 0);
    EXPECT_EQ(stats->cpuReport, "hot");
    EXPECT_EQ(stats->dnsAnswered, 3);
    EXPECT_EQ(stats->dnsFailed, 0);
    EXPECT_EQ(stats->memory, 4096);

    std::optional<qint64> ms;
    client.delay("{}", "http://x", 100, "GET", 0, [&](qint64 v, const QString &) { ms = v; });
    ASSERT_TRUE(waitUntil([&] { return ms.has_value(); }));
    EXPECT_EQ(*ms, -1) << "no \"ms\" in the reply";
}

// The same client against the real core program, when it is built.
TEST_F(ClientOnChild, RealCoreAnswersAndEndsWithItsInput)
{
    const QString exe = binaryDir() + "/native/libcore/cmd/tavrine-core/tavrine-core";
    TAVRINE_REQUIRE(QFile::exists(exe), "tavrine-core built in this tree");
    // Replaces the scripted core from SetUp, before the first request starts a child.
    client.setExecutable(exe, QFileInfo(exe).path());

    std::optional<QString> setup, checked, stopped;
    client.setup(data.path(), [&](const QString &e) { setup = e; });
    ASSERT_TRUE(waitUntil([&] { return setup.has_value(); }, 10000));
    EXPECT_EQ(*setup, "");
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(client.engineVersion()).hasMatch())
        << client.engineVersion().toStdString();

    // The key "x" is too short to be a REALITY key, while the rest is complete. Only the word
    // REALITY is looked for below, as the full wording belongs to the engine.
    const QString reality = R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":1,)"
                            R"("users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","encryption":"none"}]}]},)"
                            R"("streamSettings":{"security":"reality","realitySettings":{"publicKey":"x"}}}]})";
    client.check(reality, [&](const QString &e) { checked = e; });
    ASSERT_TRUE(waitUntil([&] { return checked.has_value(); }, 10000));
    EXPECT_TRUE(checked->contains("REALITY")) << checked->toStdString();

    std::optional<CoreStats> stats;
    client.stats({"proxy"}, [&](const CoreStats &s, const QString &e) {
        EXPECT_EQ(e, "");
        stats = s;
    });
    ASSERT_TRUE(waitUntil([&] { return stats.has_value(); }, 10000));
    EXPECT_FALSE(stats->running);
    // The default of -1 would show a tag missing from the map; a tag asked for while nothing runs
    // must be there with 0.
    EXPECT_EQ(stats->outbounds.value("proxy", -1), 0);
    EXPECT_GT(stats->memory, 0);

    client.stop([&](const QString &e) { stopped = e; });
    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }, 10000));
    EXPECT_EQ(*stopped, "") << "stop with nothing running succeeds";

    Catch unknown;
    // The core matches method names by case, so the capital S makes this one unknown.
    client.call("Stop", {}, 0, unknown.fn());
    ASSERT_TRUE(unknown.wait());
    EXPECT_EQ(unknown.reply->error, "unknown method \"Stop\"");

    // Times shutdown from call to return, which covers its wait for the child to end.
    QElapsedTimer clock;
    clock.start();
    client.shutdown();
    EXPECT_LT(clock.elapsed(), 3000) << "the core ends when its input closes, before the kill";
}

} // namespace
