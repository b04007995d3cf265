// The core watchdog against a real loopback listener that answers, stays
// silent, hangs up or goes away on command, with its waits shortened.
#include "SocketPeer.h"
#include "TestSupport.h"
#include "connection/CoreWatchdog.h"
#include "log/AppLog.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// A loopback listener standing in for the engine's inbound.
class Inbound {
public:
    // HangUp is looked at when a connection comes in, Answer and Silent when its bytes arrive. A
    // change of mode therefore also reaches a connection that is open but has not sent yet.
    enum class Mode { Answer, Silent, HangUp };

    Inbound()
    {
        // Port 0 lets the system pick a free one, so the real number can be read only after
        // listen. It is copied because serverPort() gives 0 once the server is closed.
        server.listen(QHostAddress::LocalHost, 0);
        port_ = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (mode == Mode::HangUp) {
                    socket->disconnectFromHost();
                    continue;
                }
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Each read replaces the last one, so this holds the newest bytes and not a
                    // history.
                    received = socket->readAll();
                    if (mode == Mode::Answer)
                        socket->write("\x05\x00");
                });
            }
        });
    }
    // The port stays known after the listener went away.
    int port() const { return port_; }
    // New connects are refused from here on, while connections already accepted stay open.
    void goAway() { server.close(); }

    QTcpServer server;
    int port_ = 0;
    Mode mode = Mode::Answer;
    int connections = 0;
    QByteArray received;
};

// Matches the end of a line, so whatever stands before the text does not matter. The log is shared
// by the whole process; a text with the port in it counts one listener's lines only.
int logLines(const QString &text)
{
    int n = 0;
    for (const AppLog::Line &line : AppLog::instance().lines())
        n += line.text.endsWith(text) ? 1 : 0;
    return n;
}

class Watchdog : public testing::Test {
public:
    std::unique_ptr<CoreWatchdog> watchdog = std::make_unique<CoreWatchdog>();
    Inbound inbound;

    void SetUp() override { fast(*watchdog); }

    // Static and taking the watchdog as an argument, so tests that build their own can use it too.
    // The pauses in the tests are chosen against these values: 400 ms, for instance, spans more
    // than two intervals of 150 ms.
    static void fast(CoreWatchdog &w)
    {
        w.intervalMs = 150;
        w.retryMs = 60;
        w.probeTimeoutMs = 150;
    }
    // Keeps the event loop running, unlike a sleep. Timers and sockets go on working, so a check
    // that nothing happened means something.
    void pause(int ms)
    {
        waitUntil([] { return false; }, ms);
    }
};

TEST_F(Watchdog, NoPortNoProbe)
{
    for (const int port : {0, -4}) {
        watchdog->start(port);
        // A port of zero or below is not kept: -4 also reads back as 0, the value for not
        // watching.
        EXPECT_EQ(watchdog->port(), 0);
    }
    pause(300);
    EXPECT_EQ(inbound.connections, 0);
}

TEST_F(Watchdog, InboundThatNeverAnsweredIsNeverHung)
{
    QSignalSpy hung(watchdog.get(), &CoreWatchdog::hung);
    inbound.mode = Inbound::Mode::Silent;
    watchdog->start(inbound.port());
    // Five probes are more than the three misses that would mean hung after a first answer.
    ASSERT_TRUE(waitUntil([&] { return inbound.connections >= 5; }));
    EXPECT_EQ(hung.size(), 0);
    EXPECT_EQ(logLines(QStringLiteral("(1 of 3)")), 0) << "misses before a first answer count nothing";
}

TEST_F(Watchdog, ThreeMissesAfterAnAnswerMeanHung)
{
    // Each kind of miss: silence until the time-out, a close without a
    // byte, a refused connection.
    const Inbound::Mode misses[] = {Inbound::Mode::Silent, Inbound::Mode::HangUp};
    for (const Inbound::Mode miss : misses) {
        // A new listener and watchdog for each kind of miss give a new port, so the log lines
        // counted below belong to this round.
        Inbound peer;
        CoreWatchdog w;
        fast(w);
        QSignalSpy hung(&w, &CoreWatchdog::hung);
        w.start(peer.port(), CoreWatchdog::Speaks::Socks);
        ASSERT_TRUE(waitUntil([&] { return peer.connections >= 1 && !peer.received.isEmpty(); }));
        EXPECT_EQ(peer.received, CoreWatchdog::probeBytes(CoreWatchdog::Speaks::Socks));
        // Gives the answer time to reach the watchdog, as misses count only after one. At 50 ms it
        // is still well short of the 150 ms interval, so the next probe meets the new mode.
        pause(50);
        peer.mode = miss;
        ASSERT_TRUE(waitUntil([&] { return hung.size() == 1; }));
        EXPECT_EQ(hung[0][0].toInt(), peer.port());
        const QString prefix = QStringLiteral("core watchdog: no answer from 127.0.0.1:%1 ").arg(peer.port());
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(logLines(prefix + QStringLiteral("(%1 of 3)").arg(n)), 1);
        const int probes = peer.connections;
        // Long enough for two more probes at the 150 ms interval, had the watch gone on.
        pause(400);
        EXPECT_EQ(peer.connections, probes) << "no probe after hung";
        EXPECT_EQ(hung.size(), 1);
        EXPECT_EQ(w.port(), 0);
    }

    QSignalSpy hung(watchdog.get(), &CoreWatchdog::hung);
    watchdog->start(inbound.port());
    ASSERT_TRUE(waitUntil([&] { return !inbound.received.isEmpty(); }));
    EXPECT_EQ(inbound.received, CoreWatchdog::probeBytes(CoreWatchdog::Speaks::Http));
    // The .invalid domain is reserved and never resolves, so the probe cannot lead to a real site.
    EXPECT_TRUE(inbound.received.contains(".invalid\r\n"));
    inbound.goAway();
    ASSERT_TRUE(waitUntil([&] { return hung.size() == 1; })) << "refused connections are misses";
}

TEST_F(Watchdog, AnswerAgainResetsTheCount)
{
    QSignalSpy hung(watchdog.get(), &CoreWatchdog::hung);
    watchdog->start(inbound.port());
    ASSERT_TRUE(waitUntil([&] { return inbound.connections >= 1; }));
    pause(60);
    inbound.mode = Inbound::Mode::HangUp;
    const QString missed = QStringLiteral("no answer from 127.0.0.1:%1 (1 of 3)").arg(inbound.port());
    // Waiting for the first miss in the log finds the moment to switch back: the count stands at
    // one and has not yet reached three.
    ASSERT_TRUE(waitUntil([&] { return logLines(missed) == 1; }));
    inbound.mode = Inbound::Mode::Answer;
    ASSERT_TRUE(waitUntil([&] {
        return logLines(QStringLiteral("core watchdog: 127.0.0.1:%1 answers again after 1 failed checks")
                            .arg(inbound.port()))
            == 1;
    }));
    pause(500);
    EXPECT_EQ(hung.size(), 0);
}

TEST_F(Watchdog, StopWhileAProbeIsOut)
{
    inbound.mode = Inbound::Mode::Silent;
    QSignalSpy hung(watchdog.get(), &CoreWatchdog::hung);
    watchdog->start(inbound.port());
    ASSERT_TRUE(waitUntil([&] { return inbound.connections == 1; }));
    watchdog->stop();
    // Affects new connections only; the probe already out stays unanswered. The 500 ms that follow
    // outlast its 150 ms time-out, so a miss or a next probe would show.
    inbound.mode = Inbound::Mode::HangUp;
    pause(500);
    EXPECT_EQ(inbound.connections, 1) << "no further probe";
    EXPECT_EQ(hung.size(), 0);
}

TEST_F(Watchdog, SimulatedHangFromTheEnvironment)
{
    // Zero switches the simulated hang on; a negative number or a text that is no number leaves
    // the probing as it is.
    const struct {
        const char *value;
        bool hangs;
    } cases[] = {{"0", true}, {"-1", false}, {"soon", false}};
    for (const auto &c : cases) {
        EnvOverride hang("TAVRINE_DEBUG_CORE_HANG", QByteArray(c.value));
        Inbound peer;
        CoreWatchdog w;
        fast(w);
        QSignalSpy hung(&w, &CoreWatchdog::hung);
        w.start(peer.port());
        if (c.hangs) {
            // The inbound still answers; the probes after the first answer
            // simply send nothing.
            ASSERT_TRUE(waitUntil([&] { return hung.size() == 1; })) << c.value;
            EXPECT_EQ(peer.connections, 1) << "only the first probe connected";
        } else {
            // A simulated hang would stop at one connection, so four show that the probes still go
            // out.
            ASSERT_TRUE(waitUntil([&] { return peer.connections >= 4; }));
            EXPECT_EQ(hung.size(), 0) << c.value;
        }
    }
}

TEST_F(Watchdog, ProbeOnce)
{
    QObject context;
    QList<bool> answers;
    CoreWatchdog::probeOnce(&context, inbound.port(), CoreWatchdog::Speaks::Http, 300, [&](bool ok) { answers << ok; });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    EXPECT_TRUE(answers[0]);

    inbound.goAway();
    CoreWatchdog::probeOnce(&context, inbound.port(), CoreWatchdog::Speaks::Http, 300, [&](bool ok) { answers << ok; });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_FALSE(answers[1]);
    // Outlasts the 300 ms limit of both probes, so a timer left running would have reported by
    // now.
    pause(500);
    EXPECT_EQ(answers.size(), 2) << "the later time-out reports nothing more";

    // A context that goes first takes the probe with it.
    Inbound silent;
    silent.mode = Inbound::Mode::Silent;
    auto gone = std::make_unique<QObject>();
    CoreWatchdog::probeOnce(gone.get(), silent.port(), CoreWatchdog::Speaks::Socks, 200,
                            [&](bool ok) { answers << ok; });
    // The context goes before the event loop runs again, so the probe cannot have finished. The
    // 400 ms pause then covers its 200 ms limit, and the list must stay at two answers.
    gone.reset();
    pause(400);
    EXPECT_EQ(answers.size(), 2);
}

} // namespace
