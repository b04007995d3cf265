// Each transport alone: the service socket against a scripted service on a
// real Unix socket, the child core against a scripted child on real pipes.
#include "ReplyCatch.h"
#include "connection/ChildTransport.h"
#include "connection/ServiceTransport.h"

#include "SocketPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>
#include <optional>

using tavrine::ChildTransport;
using tavrine::ServiceTransport;
using namespace tavrine::test;

namespace {

// Builds one request line: the params sit at the top level beside id and method, and both are
// inserted last, so they replace params of the same name. lineOf(1, "pid") gives
// {"id":1,"method":"pid"} and a newline. Compact JSON escapes newlines inside strings, so the one
// at the end is the only one and marks where the request stops.
QByteArray lineOf(qint64 id, const QString &method, QJsonObject params = {})
{
    params.insert("id", id);
    params.insert("method", method);
    return QJsonDocument(params).toJson(QJsonDocument::Compact) + '\n';
}

// Members go in reverse order: the transport first, then the peer it talks to, then the data
// directory.
class ServiceTransportTest : public testing::Test {
protected:
    TempDataDir data;
    std::unique_ptr<SocketPeer> peer;
    ServiceTransport transport;

    // Has to come before the first send, since it is what gives the transport a path to connect
    // to. A second call replaces the earlier peer and moves the transport to the new path.
    void serve(SocketPeer::Script script)
    {
        peer = std::make_unique<SocketPeer>(std::move(script));
        transport.setSocketPath(peer->path());
    }
    void send(qint64 id, const QString &method, int timeoutMs, Catch &c)
    {
        transport.send(id, method, lineOf(id, method), timeoutMs, c.fn());
    }
};

TEST_F(ServiceTransportTest, MissingSocketRetriesThenFails)
{
    transport.setSocketPath(data.file("absent.sock"));
    Catch longWait, shortWait;
    QElapsedTimer clock;
    clock.start();
    // The two limits pick two different endings: 30000 ms is long enough for the retries to run
    // out first, 250 ms ends the second request while retries are still going on.
    send(1, "version", 30000, longWait);
    send(2, "version", 250, shortWait);
    EXPECT_EQ(longWait.calls + shortWait.calls, 0) << "never inside the call";
    ASSERT_TRUE(shortWait.wait());
    EXPECT_EQ(shortWait.reply->error, ServiceTransport::TimeoutError);
    ASSERT_TRUE(longWait.wait(10000));
    // The floor is 1950 ms, so a transport that gave up at the first failed connect would not
    // pass. The 8000 ms ceiling lies far below the request's own 30000 ms, so the failure must
    // come from giving up and not from the time-out.
    EXPECT_GE(clock.elapsed(), 39 * 50);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(longWait.reply->error.startsWith(ServiceTransport::UnavailableError));
    EXPECT_GT(longWait.reply->error.size(), ServiceTransport::UnavailableError.size()) << "the socket's reason";
}

TEST_F(ServiceTransportTest, PeerThatHangsUpIsNotRetried)
{
    serve([](const QJsonObject &) { return PeerAnswer::hangUp(); });
    Catch hangup;
    send(1, "hangup", 5000, hangup);
    ASSERT_TRUE(hangup.wait());
    EXPECT_TRUE(hangup.reply->error.startsWith(ServiceTransport::UnavailableError));
    // The condition is never true, so this just runs the event loop for 200 ms. A retry would need
    // that loop to connect and be counted.
    waitUntil([] { return false; }, 200);
    // Unlike with a missing socket, the peer had already read this request, so sending it again
    // could carry it out twice.
    EXPECT_EQ(peer->connections, 1);
}

TEST_F(ServiceTransportTest, PingWantsAResult)
{
    bool answerWithResult = true;
    // The script reads the flag by reference on each request, so the same peer can change its
    // answer between the two pings.
    serve([&](const QJsonObject &r) {
        const qint64 id = r.value("id").toInteger();
        return answerWithResult ? PeerAnswer::result({}, id) : PeerAnswer::error("no", id);
    });
    std::optional<bool> ok;
    transport.ping(1000, [&](bool v) { ok = v; });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    EXPECT_EQ(peer->requests.last(), QJsonObject({{"id", 0}, {"method", "version"}})) << "the fixed probe line";
    answerWithResult = false;
    // Without the reset the next wait would end at once on the first ping's value.
    ok.reset();
    transport.ping(1000, [&](bool v) { ok = v; });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_FALSE(*ok);
}

TEST_F(ServiceTransportTest, HoldFailsSilentlyAndOpensAgainWhenAsked)
{
    // The hold starts with no service there, so the second half also shows that a failed hold
    // leaves nothing behind that blocks a new one.
    transport.setSocketPath(data.file("absent.sock"));
    transport.hold();
    ASSERT_TRUE(waitUntil([&] { return !transport.holding(); })) << "no service: the hold is gone, not retried";

    serve([](const QJsonObject &r) { return PeerAnswer::result({}, r.value("id").toInteger()); });
    transport.hold();
    // Asking twice must still give one connection and one request; the peer's list below has to
    // hold exactly one "hold" line.
    transport.hold();
    ASSERT_TRUE(waitUntil([&] { return peer->openHolds() == 1; }));
    EXPECT_EQ(peer->requests, QList<QJsonObject>({QJsonObject {{"id", 0}, {"method", "hold"}}}));
    EXPECT_TRUE(transport.holding());
    transport.releaseHold();
    // The transport's own state changes within the call, while the peer learns of the close only
    // through the event loop, hence the wait on the next line.
    EXPECT_FALSE(transport.holding());
    EXPECT_TRUE(waitUntil([&] { return peer->openHolds() == 0; }));
}

class ChildTransportTest : public testing::Test {
protected:
    TempDataDir data;
    ChildTransport transport;
    // Sets the program and its directory only; the tests bring the child up by sending a request.
    void SetUp() override { transport.setExecutable(scriptedCore(), data.path()); }
    void send(qint64 id, const QString &method, int timeoutMs, Catch &c, QJsonObject params = {})
    {
        transport.send(id, method, lineOf(id, method, params), timeoutMs, c.fn());
    }
};

TEST_F(ChildTransportTest, MissingExecutableReportsLater)
{
    const QString exe = data.file("no-core");
    transport.setExecutable(exe, data.path());
    Catch call;
    send(1, "version", 1000, call);
    // The failure must come through the event loop, not from inside send, so a caller can finish
    // its own bookkeeping first.
    EXPECT_EQ(call.calls, 0);
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.reply->error, exe + " not found");
    EXPECT_FALSE(transport.active());
}

TEST_F(ChildTransportTest, RepliesPairedByIdNoiseSkipped)
{
    Catch later, echo, noise, fail;
    // Four requests share one child and are answered out of order, so each reply can find its
    // caller only by its id.
    send(1, "later", 5000, later);
    send(2, "echo", 5000, echo, {{"config", "{\"a\":1}"}});
    send(3, "noise", 5000, noise);
    send(4, "fail", 5000, fail);
    EXPECT_TRUE(transport.active());
    ASSERT_TRUE(echo.wait());
    EXPECT_FALSE(later.reply.has_value()) << "a fast reply does not wait for a slow one";
    ASSERT_TRUE(waitUntil([&] { return later.reply && noise.reply && fail.reply; }));
    // The echo hands back the whole request, which shows that a value with quotes in it survives
    // the trip as a single line.
    EXPECT_EQ(echo.reply->result, QJsonObject({{"id", 2}, {"method", "echo"}, {"config", "{\"a\":1}"}}));
    EXPECT_EQ(later.reply->result, QJsonObject({{"late", true}}));
    EXPECT_EQ(noise.reply->result, QJsonObject({{"after", "noise"}}));
    EXPECT_EQ(fail.reply->error, "engine: it broke");
    EXPECT_TRUE(QFile::exists(data.dataDir() + "/logs/core-console.log"));
}

TEST_F(ChildTransportTest, TimeoutsExitsAndRestarts)
{
    Catch slow, late;
    send(1, "slow", 150, slow);
    // Here the child does answer, but after the 50 ms limit, whereas "slow" gives no answer within
    // its 150 ms. Both callers must get the same kind of error, named after their method.
    send(2, "later", 50, late);
    ASSERT_TRUE(waitUntil([&] { return slow.reply && late.reply; }));
    EXPECT_EQ(slow.reply->error, "slow: the core didn't answer in time");
    EXPECT_EQ(late.reply->error, "later: the core didn't answer in time");
    waitUntil([] { return false; }, 400); // the late reply arrives and changes nothing
    EXPECT_EQ(late.calls, 1);

    Catch pid1, waiting1, waiting2, exited;
    send(3, "pid", 5000, pid1);
    ASSERT_TRUE(pid1.wait());
    // Two requests are left open when "exit" ends the child. All three must fail at once with the
    // same error, well before their 5000 ms, and "exit" itself gets no reply either.
    send(4, "slow", 5000, waiting1);
    send(5, "slow", 5000, waiting2);
    send(6, "exit", 5000, exited);
    ASSERT_TRUE(waitUntil([&] { return waiting1.reply && waiting2.reply && exited.reply; }));
    for (const Catch *c : {&waiting1, &waiting2, &exited})
        EXPECT_EQ(c->reply->error, "core exited");

    Catch pid2;
    // No restart is asked for: the next send alone brings up a new child, and the differing pid
    // proves it.
    send(7, "pid", 5000, pid2);
    ASSERT_TRUE(pid2.wait());
    EXPECT_NE(pid2.reply->result.value("pid"), pid1.reply->result.value("pid")) << "a new child";
}

TEST_F(ChildTransportTest, ShutdownEndsChildAndPending)
{
    Catch pid, slow;
    send(1, "pid", 5000, pid);
    ASSERT_TRUE(pid.wait());
    send(2, "slow", 5000, slow);
    QElapsedTimer clock;
    clock.start();
    transport.shutdown();
    EXPECT_LT(clock.elapsed(), 2500) << "the child exits when its input closes";
    // Checked without a wait: shutdown has to fail the open requests before it returns, as no
    // event loop may run after it when the program quits.
    ASSERT_TRUE(slow.reply.has_value());
    EXPECT_EQ(slow.reply->error, "core stopped");
    EXPECT_FALSE(transport.active());
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // had waited for would still count as existing, so this also shows that it was reaped.
    EXPECT_NE(::kill(static_cast<pid_t>(pid.reply->result.value("pid").toInteger()), 0), 0);
}

// A caller woken by "core stopped" may ask again at once (a connect whose
// setup was waiting goes on to its start); that must not bring up a new
// child while the program quits.
TEST_F(ChildTransportTest, ShutdownStartsNoChildForRequestsItsCallbacksMake)
{
    Catch pid, again;
    send(1, "pid", 5000, pid);
    ASSERT_TRUE(pid.wait());
    transport.send(2, "slow", lineOf(2, "slow"), 5000, [&](const QJsonObject &, const QString &) {
        // Runs while request 2 is being failed by shutdown, so the transport is asked for a child
        // in the middle of stopping one.
        transport.send(3, "pid", lineOf(3, "pid"), 5000, again.fn());
    });
    transport.shutdown();
    // A child that is only just starting is not in the NotRunning state either, so it would be
    // caught here too.
    for (const QProcess *process : transport.findChildren<QProcess *>())
        EXPECT_EQ(process->state(), QProcess::NotRunning) << "pid " << process->processId();
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.reply->error, "core stopped");
}

} // namespace
