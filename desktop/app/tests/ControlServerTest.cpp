// The control socket over a real Unix socket in this test's own /tmp: the
// framing, every command's checks, the replies, and the limits that keep
// other users, floods and silent clients out.
#include "AppController.h"
#include "settings/SettingsKeys.h"
#include "ControlServer.h"
#include "shell/UserRuntimeFolder.h"

#include "Isolation.h"
#include "TestSupport.h"
#include "Prerequisite.h"
#include "ForeignSquatter.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace tavrine;
using tavrine::test::TempDataDir;

namespace {

// Filled by main() when the private folders cannot be set up, and checked by SetUp() before each
// test builds its controller.
QString g_isolationProblem;

// A client on a thread of its own: it writes, then collects reply lines
// until it has `lines` of them or the connection stays quiet.
QList<QByteArray> exchange(const QList<QByteArray> &writes, int lines, int quietMs = 1500, int gapMs = 0)
{
    // Shared with the client thread without a lock: it is read here only after wait() has reported
    // that the thread ended.
    QList<QByteArray> replies;
    std::unique_ptr<QThread> client(QThread::create([&] {
        QLocalSocket socket;
        socket.connectToServer(ControlServer::path());
        // A failed connection gives an empty list, the same result as a server that stays silent
        // or hangs up.
        if (!socket.waitForConnected(1000))
            return;
        for (const QByteArray &piece : writes) {
            socket.write(piece);
            socket.flush();
            // Without a pause the pieces may reach the server in a single read, and a test of
            // split lines would prove nothing.
            if (gapMs)
                QThread::msleep(gapMs);
        }
        QByteArray buffer;
        // The quiet time starts anew with every read, so it limits the silence and not the whole
        // exchange. A server that hangs up ends the wait at once.
        while (replies.size() < lines && socket.waitForReadyRead(quietMs)) {
            buffer += socket.readAll();
            // One read may bring several lines or part of one. Whole lines are taken off the front
            // and the unfinished rest waits in the buffer, so the result can hold more than
            // `lines` entries.
            while (buffer.contains('\n')) {
                const qsizetype end = buffer.indexOf('\n');
                replies << buffer.left(end);
                buffer.remove(0, end + 1);
            }
        }
    }));
    client->start();
    // The server lives on this thread and answers from its event loop. A plain wait() would keep
    // it from ever reading the request, so short waits of 5 ms alternate with event processing.
    while (!client->wait(5))
        QCoreApplication::processEvents();
    // One more pass for events still queued when the client closed its socket.
    QCoreApplication::processEvents();
    return replies;
}

// Sends one command as a compact line and returns the first reply. Silence becomes a noReply
// member, so a failed comparison shows that nothing came back; a reply that is not a JSON object
// turns into an empty object.
QJsonObject request(const QJsonObject &object)
{
    const QList<QByteArray> replies = exchange({QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'}, 1);
    return replies.isEmpty() ? QJsonObject {{QStringLiteral("noReply"), true}}
                             : QJsonDocument::fromJson(replies[0]).object();
}

// Makes distinct names by padding the index: apps(2) gives 0xxxx and 1xxxx. They have to differ,
// because the server drops duplicates and the test of 500 names counts what is left. A length of
// 4097 gives one name of just that many characters.
QJsonArray apps(int count, int length = 5)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("%1").arg(i).leftJustified(length, QLatin1Char('x')));
    return out;
}

// Gives each test a data folder, a started controller and a listening server of its own, so
// settings changed in one test do not reach the next.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVRINE_REQUIRE(g_isolationProblem.isEmpty(), "private namespaces: " + g_isolationProblem.toStdString());
        m_controller = std::make_unique<AppController>(false);
        // Both modes are set before start(), so that the start itself already runs under them.
        m_controller->setHeadless(true);
        m_controller->setTestMode(true); // no core program runs
        m_controller->start();
        m_server = std::make_unique<ControlServer>(m_controller.get());
        ASSERT_TRUE(m_server->listen());
    }
    void TearDown() override
    {
        // The server works on a plain pointer to the controller, so it goes first. The controller
        // can still be null here when SetUp() stopped early.
        m_server.reset();
        if (m_controller)
            m_controller->shutdown();
    }

    Settings &settings() { return *m_controller->settings(); }

    // Declared first and so destroyed last: the folder exists before the controller is made and is
    // still there while the controller is destroyed.
    TempDataDir m_data;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<ControlServer> m_server;
};

} // namespace

TEST_F(ControlServerTest, StateReplyHasItsSeventeenMembers)
{
    const QJsonObject state = request({{QStringLiteral("method"), QStringLiteral("state")}});
    // QJsonObject::keys() returns sorted names, so a new member goes into this list in
    // alphabetical place. A missing, renamed or additional member fails the comparison.
    EXPECT_EQ(
        state.keys(),
        (QStringList {"down", "error", "hasServers", "headless", "interceptor", "needsService", "perApp", "ru",
                      "selectedId", "server", "service", "since", "state", "telemetry", "up", "updater", "version"}));
    EXPECT_EQ(state.value("state").toString(), QStringLiteral("disconnected"));
    EXPECT_TRUE(state.value("headless").toBool());
    // The same version literal stands in later tests too; all of them have to follow the version
    // the program reports.
    EXPECT_EQ(state.value("version").toString(), QStringLiteral("2.7.21"));
    EXPECT_EQ(state.value("down").toDouble(), 0);
    // No system service, nothing connecting: the service is needed.
    EXPECT_TRUE(state.value("needsService").toBool());
    EXPECT_TRUE(state.value("error").toString().startsWith(QLatin1String("Tavrine needs its service.")));
    EXPECT_EQ(state.value("telemetry").toObject().value("logs").toObject(),
              (QJsonObject {{QStringLiteral("state"), QStringLiteral("idle")}}));
    EXPECT_EQ(state.value("updater").toObject().keys(),
              (QStringList {"canInstall", "error", "notes", "progress", "state", "version"}));
    EXPECT_EQ(state.value("service").toObject().keys(), (QStringList {"busy", "canInstall", "error", "state"}));
    // What a fresh data folder gives: the lists are off, yet lastMode already names a mode to
    // switch on.
    EXPECT_EQ(state.value("perApp").toObject(),
              (QJsonObject {{"mode", "OFF"}, {"lastMode", "BYPASS"}, {"apps", QJsonArray()}, {"supported", true}}));
}

TEST_F(ControlServerTest, CommandTable)
{
    struct Case {
        QJsonObject request;
        QString error; // empty: the state (or the command's own reply) comes back
    };
    // Method names are matched by case, so State is unknown. A missing method and one that is not
    // a string both count as an empty name, which is why those messages end in a space. The rows
    // run in order on one controller, so what a row changes is still there for the next.
    const Case cases[] = {
        {{{"method", "State"}}, "unknown method State"},
        {{{"id", "x"}}, "unknown method "},
        {{{"method", 5}}, "unknown method "},
        {{{"method", "setTelemetry"}}, ""},
        {{{"method", "setTelemetry"}, {"errors", ""}}, ""},
        {{{"method", "setTelemetry"}, {"errors", "always"}}, "invalid error reports setting"},
        {{{"method", "crashReport"}, {"action", "nonsense"}}, ""}, // nothing pending: nothing happens
        {{{"method", "sendLogs"}}, "telemetry is not configured in this build"},
        {{{"method", "installUpdate"}}, "check for an available update first"},
        {{{"method", "checkUpdate"}}, ""},
        {{{"method", "pluginError"}, {"message", "m"}, {"stack", "s"}, {"log", "l"}}, ""},
        {{{"method", "refresh"}}, ""},
        {{{"method", "ping"}}, ""},
        {{{"method", "ping"}, {"group", "manual"}}, ""},
        {{{"method", "select"}, {"id", ""}}, ""},
        {{{"method", "toggle"}}, ""},
        {{{"method", "disconnect"}}, ""},
    };
    for (const Case &c : cases) {
        const QJsonObject reply = request(c.request);
        const QString label = QString::fromUtf8(QJsonDocument(c.request).toJson(QJsonDocument::Compact));
        // The state reply is known by two of its members, since its values vary from row to row. A
        // refusal has to be the error member and nothing else.
        if (c.error.isEmpty())
            EXPECT_TRUE(reply.contains("state") && reply.contains("version")) << label.toStdString();
        else
            EXPECT_EQ(reply, (QJsonObject {{"error", c.error}})) << label.toStdString();
    }
    // The three setTelemetry rows above, without a value, with an empty one and with an unknown
    // one, must have left the setting alone. NEVER then shows that a valid value does get through.
    EXPECT_EQ(settings().text(SettingsKey::TelemetryErrors), QStringLiteral("ASK"));
    EXPECT_EQ(request({{"method", "setTelemetry"}, {"errors", "NEVER"}}).value("telemetry").toObject().value("errors"),
              QJsonValue("NEVER"));

    // This command answers with an object of its own and not with the state, so it does not fit
    // the table.
    const QJsonObject processes = request({{"method", "processes"}});
    ASSERT_TRUE(processes.value("processes").isArray());
    EXPECT_FALSE(processes.value("processes").toArray().isEmpty());
    EXPECT_EQ(processes.value("processes").toArray().first().toObject().keys(), (QStringList {"app", "name", "path"}));
}

TEST_F(ControlServerTest, PerAppSettings)
{
    struct Case {
        QJsonObject request;
        QString error;
        QStringList stored;
    };
    // The rows sit on both sides of the limits: 501 names are refused here and 500 accepted below,
    // 4097 characters are refused and 4096 accepted. The accepted list with spaces and a repeated
    // name shows the clean-up: names are trimmed, duplicates go, and the order stays.
    const Case cases[] = {
        {{{"mode", "on"}, {"apps", QJsonArray()}}, "invalid per-app settings", {}},
        {{{"mode", "ON"}, {"apps", "firefox"}}, "invalid per-app settings", {}},
        {{{"mode", "ON"}, {"apps", apps(501)}}, "invalid per-app settings", {}},
        {{{"mode", "ON"}, {"apps", QJsonArray {"ok", 5}}}, "invalid app name or path", {}},
        {{{"mode", "ON"}, {"apps", QJsonArray {"   "}}}, "invalid app name or path", {}},
        {{{"mode", "ON"}, {"apps", QJsonArray {"a\nb"}}}, "invalid app name or path", {}},
        {{{"mode", "ON"}, {"apps", apps(1, 4097)}}, "invalid app name or path", {}},
        {{{"mode", "ON"}, {"apps", QJsonArray {"  firefox  ", "a", "a", "b"}}}, "", {"firefox", "a", "b"}},
        {{{"mode", "BYPASS"}, {"apps", apps(1, 4096)}}, "", {apps(1, 4096)[0].toString()}},
    };
    for (const Case &c : cases) {
        QJsonObject r = c.request;
        r.insert("method", "setPerApp");
        // Cleared before each row, so that a list stored by an earlier row cannot pass for this
        // row's result.
        settings().set(SettingsKey::PerAppPackages, QStringList());
        const QJsonObject reply = request(r);
        if (c.error.isEmpty()) {
            // Checked in the reply and in the settings, so a reply that merely echoes the request
            // would not pass.
            EXPECT_EQ(reply.value("perApp").toObject().value("apps").toVariant().toStringList(), c.stored);
            EXPECT_EQ(settings().value(SettingsKey::PerAppPackages).toStringList(), c.stored);
            EXPECT_EQ(settings().text(SettingsKey::PerAppMode), r.value("mode").toString());
        } else {
            EXPECT_EQ(reply, (QJsonObject {{"error", c.error}})) << r.value("mode").toString().toStdString();
            // One bad entry refuses the whole request: of "ok" and 5, not even "ok" is stored.
            EXPECT_TRUE(settings().value(SettingsKey::PerAppPackages).toStringList().isEmpty());
        }
    }
    const QJsonObject fiveHundred = request({{"method", "setPerApp"}, {"mode", "ON"}, {"apps", apps(500)}});
    EXPECT_EQ(fiveHundred.value("perApp").toObject().value("apps").toArray().size(), 500);

    // tun2proxy cannot route per app: switching on is refused, off is not.
    settings().set(SettingsKey::DesktopTunProvider, QStringLiteral("TUN2PROXY"));
    // The list is empty, so it is the mode alone that gets refused.
    EXPECT_TRUE(request({{"method", "setPerApp"}, {"mode", "ON"}, {"apps", QJsonArray()}}).contains("error"));
    const QJsonObject off = request({{"method", "setPerApp"}, {"mode", "OFF"}, {"apps", QJsonArray()}});
    // lastMode stays ON from the accepted request with 500 names, although OFF is now the mode.
    // Switching off works while supported is false, so a user can always leave a mode the provider
    // cannot serve.
    EXPECT_EQ(off.value("perApp").toObject(),
              (QJsonObject {{"mode", "OFF"}, {"lastMode", "ON"}, {"apps", QJsonArray()}, {"supported", false}}));
    settings().set(SettingsKey::PerAppLastMode, QStringLiteral("odd"));
    // A stored value that is no known mode is reported as BYPASS. The ON case after it shows that
    // BYPASS is a fallback and not a fixed answer.
    EXPECT_EQ(m_server->perApp().value("lastMode").toString(), QStringLiteral("BYPASS"));
    settings().set(SettingsKey::PerAppLastMode, QStringLiteral("ON"));
    EXPECT_EQ(m_server->perApp().value("lastMode").toString(), QStringLiteral("ON"));

    // The lists reach every TUN but tun2proxy and a custom sing-box
    // configuration; the proxy modes use no provider at all.
    const struct {
        // An empty custom string means that no configuration of the user's own is set.
        const char *mode, *provider, *custom;
        bool supported;
    } combinations[] = {
        {"TUN", "ENGINE", "", true},
        {"MIXED", "SINGBOX", "", true},
        {"TUN", "SINGBOX", "{\"route\": {}}", false},
        {"MIXED", "TUN2PROXY", "", false},
        {"SYSTEM_PROXY", "TUN2PROXY", "", true},
        {"PROXY_ONLY", "SINGBOX", "{\"route\": {}}", true},
    };
    // The mode the user chose, not the headless program's own TUN.
    m_controller->setHeadless(false);
    for (const auto &c : combinations) {
        settings().set(SettingsKey::DesktopTunnelMode, QString::fromLatin1(c.mode));
        settings().set(SettingsKey::DesktopTunProvider, QString::fromLatin1(c.provider));
        settings().set(SettingsKey::DesktopTunCustom, QString::fromLatin1(c.custom));
        const std::string name = std::string(c.mode) + " " + c.provider + " " + c.custom;
        // The same rule is checked twice, in what the server reports and in what it does: a
        // combination reported as unsupported must also refuse the request that follows.
        EXPECT_EQ(m_server->perApp().value("supported").toBool(), c.supported) << name;
        const QJsonObject on = request({{"method", "setPerApp"}, {"mode", "BYPASS"}, {"apps", QJsonArray {"curl"}}});
        // A refusal is the error pair alone, without the state.
        EXPECT_EQ(on.contains("perApp"), c.supported) << name << " " << on.value("error").toString().toStdString();
        // *c.custom is the first character, so it is false for an empty string. Just the TUN row
        // with a custom configuration meets both conditions; the PROXY_ONLY row has one as well,
        // but is supported.
        if (*c.custom && !c.supported)
            EXPECT_TRUE(on.value("error").toString().contains("custom TUN configuration")) << name;
    }
    m_controller->setHeadless(true);
}

TEST_F(ControlServerTest, ServersAndSelection)
{
    Outbound outbound;
    outbound.address = QStringLiteral("127.0.0.1");
    // A loopback port where nothing listens: the ping fails fast and needs no network.
    outbound.port = 9;
    outbound.credential = QStringLiteral("00000000-0000-4000-8000-000000000001");
    m_controller->repository()->mutate([&](StoredData &data) {
        Subscription s;
        s.id = "s1";
        s.name = "Provider";
        s.url = "http://127.0.0.1:9/s1";
        data.subscriptions << s;
        // Profile a carries a flag in its name, which the reply must split into the name Frankfurt
        // and the flag de. Profile b has no subscription and so lands in the manual group.
        for (const auto &[id, name, sub] : {std::tuple {"a", "🇩🇪 Frankfurt", "s1"}, std::tuple {"b", "Mine", ""}}) {
            Profile p;
            p.id = QString::fromUtf8(id);
            p.name = QString::fromUtf8(name);
            p.subscriptionId = QString::fromUtf8(sub);
            p.outbound = outbound;
            data.profiles << p;
        }
        data.selectedProfileId = "a";
    });
    // Pings the subscription's group alone. Profile b stays unmeasured, which the expected reply
    // shows as a null ping.
    m_controller->pingGroup("s1");
    // Measured and failed (the server's port is closed).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // -2 is negative as well but is not taken for a result, so the wait goes on until
            // another negative value appears.
            const qint64 ping = m_controller->pingOf("a").toLongLong();
            return ping < 0 && ping != -2;
        },
        5000));

    // The reply carries the failure's own code, negative as every failure.
    const qint64 failed = m_controller->pingOf("a").toLongLong();
    const QJsonObject servers = request({{"method", "servers"}});
    const QJsonObject expected {
        {"selectedId", "a"},
        {"groups",
         QJsonArray {QJsonObject {
                         {"id", "s1"},
                         {"title", "Provider"},
                         {"servers",
                          QJsonArray {QJsonObject {{"id", "a"},
                                                   {"name", "Frankfurt"},
                                                   {"flag", "de"},
                                                   {"ping", QJsonValue(failed)}}}}},
                     QJsonObject {{"id", "manual"},
                                  {"title", "My servers"},
                                  {"servers",
                                   QJsonArray {QJsonObject {
                                       {"id", "b"}, {"name", "Mine"}, {"flag", ""}, {"ping", QJsonValue::Null}}}}}}}};
    // Compares the whole reply. The order inside arrays counts, so the subscription's group has to
    // come before the manual one.
    EXPECT_EQ(servers, expected) << QJsonDocument(servers).toJson().toStdString();

    // The reply is the state after the change, so the new selection shows in it without a second
    // request.
    const QJsonObject state = request({{"method", "select"}, {"id", "b"}});
    EXPECT_EQ(state.value("selectedId").toString(), QStringLiteral("b"));
    EXPECT_EQ(state.value("server").toString(), QStringLiteral("Mine"));
    EXPECT_TRUE(state.value("hasServers").toBool());

    // A connect selects, then connects: the headless mode needs a TUN, which
    // a child core cannot give, so the attempt ends in the service error.
    const QJsonObject connecting = request({{"method", "connect"}, {"id", "a"}});
    EXPECT_EQ(connecting.value("selectedId").toString(), QStringLiteral("a"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
        // Disconnected alone could also hold before the attempt got going; the error text shows
        // that it ran and ended.
        return m_controller->connection()->state() == ConnectionManager::Disconnected
            && !m_controller->connection()->error().isEmpty();
        },
        10000));
    // Asked for again, because the reply to connect was written before the attempt had failed.
    const QJsonObject after = request({{"method", "state"}});
    EXPECT_TRUE(after.value("needsService").toBool());
}

TEST_F(ControlServerTest, FramingOfLines)
{
    // Two requests in one write: two replies in order.
    const QList<QByteArray> two = exchange({"{\"method\":\"servers\"}\n{\"method\":\"bogus\"}\n"}, 2);
    ASSERT_EQ(two.size(), 2);
    // Members are written in sorted order, so a servers reply begins with groups and this prefix
    // is enough to know it by.
    EXPECT_TRUE(two[0].startsWith("{\"groups\""));
    EXPECT_EQ(two[1], QByteArray("{\"error\":\"unknown method bogus\"}"));

    // A request split over writes, a blank line, CR LF, and lines that are
    // not objects.
    const QList<QByteArray> framed =
        exchange({"{\"meth", "od\":\"servers\"}\n", "   \n\n", "{\"method\":\"servers\"}\r\n", "[1]\n", "nonsense\n"},
                 4, 1500, 50);
    // Six writes hold four lines that deserve a reply: the split request, the one ending in CR LF,
    // the array and the nonsense. The array is valid JSON but not an object, so it is as bad as
    // nonsense. A reply to a blank line would shift the entries checked below.
    ASSERT_EQ(framed.size(), 4);
    EXPECT_TRUE(framed[0].startsWith("{\"groups\""));
    EXPECT_TRUE(framed[1].startsWith("{\"groups\""));
    EXPECT_EQ(framed[2], QByteArray("{\"error\":\"bad request\"}"));
    EXPECT_EQ(framed[3], QByteArray("{\"error\":\"bad request\"}"));
    // Silence is the expected result and costs the full quiet time, hence 300 ms instead of the
    // usual 1500.
    EXPECT_TRUE(exchange({"  \n"}, 1, 300).isEmpty()) << "a blank line gets no reply";
}

TEST_F(ControlServerTest, HandoverOnlyFromAHeadlessInstance)
{
    m_controller->setTestMode(false);
    // Set up before the first request, so that a quit sent by the refused handover would be
    // counted too.
    QSignalSpy quit(m_controller.get(), &AppController::quitRequested);
    m_controller->setHeadless(false);
    EXPECT_EQ(request({{"method", "handover"}}), (QJsonObject {{"error", "not headless"}}));
    EXPECT_EQ(quit.size(), 0);
    m_controller->setHeadless(true);
    EXPECT_EQ(request({{"method", "handover"}}), (QJsonObject {{"ok", true}}));
    // The wait runs the event loop, which gives a quit that is sent after the reply the time to
    // arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit.size() == 1; }, 2000)) << "the quit follows the reply";
    // Nothing was connected, so the handover must not leave this flag set.
    EXPECT_FALSE(settings().flag(SettingsKey::ResumeAfterUpdate));
}

TEST_F(ControlServerTest, SecondListenerAndAskingTheRunningOne)
{
    // The second instance asks from a thread of its own, as another process
    // would, while this thread serves the first.
    bool secondListened = true;
    QJsonObject reply;
    std::unique_ptr<QThread> other(QThread::create([&] {
        ControlServer second(m_controller.get());
        secondListened = second.listen();
        ControlServer::ask({{"method", "state"}}, &reply, 1000);
    }));
    other->start();
    // Keeps the first server answering while the other thread blocks in listen() and ask().
    while (!other->wait(5))
        QCoreApplication::processEvents();
    // The flag starts as true, so this passes only if listen() ran and returned false.
    EXPECT_FALSE(secondListened) << "someone answers there";
    EXPECT_EQ(reply.value("version").toString(), QStringLiteral("2.7.21"));

    // A file left behind by an instance that ended without removing it.
    m_server.reset();
    // With the first server gone nobody answers. The null pointer says that only the result
    // matters, not the reply.
    EXPECT_FALSE(ControlServer::ask({{"method", "state"}}, nullptr, 300));
    // A plain file is enough for a leftover: the path is taken, but unlike the running server
    // above nobody answers on it.
    tavrine::test::writeFile(ControlServer::path(), "stale");
    // Local to the test body, so it is gone before TearDown() shuts the controller down.
    ControlServer third(m_controller.get());
    EXPECT_TRUE(third.listen()) << "a stale file is taken over";
}

TEST_F(ControlServerTest, ASquattedFolderIsPassedOverAndTheSquatterNeverHearsFromUs)
{
    using Kind = tavrine::test::ForeignSquatter::Kind;
    // The folder name without a suffix, /tmp/tavrine-1000 for user 1000. The squatter takes it
    // before our server starts.
    const QString plain = QStringLiteral("/tmp/tavrine-%1").arg(getuid());
    for (const Kind kind : {Kind::OwnFolder, Kind::LinkToOwnFolder, Kind::SocketInOpenFolder}) {
        SCOPED_TRACE(int(kind));
        // Our own server has to let go of its place before the squatter is set up: the one from
        // SetUp() in the first round, the one from the previous kind afterwards.
        m_server.reset();
        tavrine::test::ForeignSquatter squatter(kind, plain, {QStringLiteral("tavrine-control.sock")});
        ASSERT_TRUE(squatter.ready()) << squatter.errors().toStdString();
        EXPECT_FALSE(ControlServer::ask({{"method", "state"}}, nullptr, 300)) << "nobody of ours to ask yet";

        m_server = std::make_unique<ControlServer>(m_controller.get());
        ASSERT_TRUE(m_server->listen());
        const QString folder = QFileInfo(ControlServer::path()).absolutePath();
        // The server moved to a neighbour whose name continues with a dash, such as
        // /tmp/tavrine-1000- and more. path() reports that place, which is how clients find it.
        EXPECT_TRUE(folder.startsWith(plain + QLatin1Char('-'))) << folder.toStdString();
        EXPECT_TRUE(UserRuntimeFolder::isPrivate(folder));
        // An ordinary client gets through without knowing that the first folder was taken.
        EXPECT_EQ(request({{"method", "disconnect"}}).value("version").toString(), QStringLiteral("2.7.21"));
        // Checked last, so it covers both the question asked while our server was away and the
        // request served after it came back.
        EXPECT_TRUE(squatter.seen().isEmpty()) << squatter.seen().toStdString();
    }
}

TEST_F(ControlServerTest, OtherUsersFloodsAndSilentClientsMakeWay)
{
    // Loosen the modes, as a careless system might, so only the kernel's
    // peer check stands between another user and the socket.
    const QString path = ControlServer::path();
    // The path was read before this change and is kept, since ControlServer::path() is empty while
    // others may enter the folder. Qt's flags use one hex digit each for owner, user, group and
    // others, so 0x7755 matches mode 755.
    QFile::setPermissions(QFileInfo(path).absolutePath(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    QProcess stranger;
    // The script prints an empty result both when the server closes the connection and when it
    // resets it. Any other exception prints its name, so a stranger who could not connect at all,
    // or who timed out, does not pass for one turned away by the server.
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                    QStringLiteral("import socket,sys\n"
                                   "s=socket.socket(socket.AF_UNIX)\n"
                                   "try:\n"
                                   " s.connect(sys.argv[1])\n"
                                   " s.sendall(b'{\"method\":\"state\"}\\n')\n"
                                   " s.settimeout(10)\n"
                                   " print(repr(s.recv(100)))\n"
                                   "except (ConnectionResetError, BrokenPipeError): print(repr(b''))\n"
                                   "except Exception as e: print(type(e).__name__, e)\n"),
                    path});
    // waitForFinished() answers false once the process has ended, which the
    // events processed here may already have seen: ask for its state instead.
    while (stranger.state() != QProcess::NotRunning) {
        // Short waits in turn with event processing: the server that must turn the stranger away
        // runs on this thread.
        stranger.waitForFinished(5);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(stranger.readAllStandardOutput().trimmed(), QByteArray("b''"))
        << stranger.readAllStandardError().toStdString();
    EXPECT_TRUE(ControlServer::path().isEmpty()) << "a folder others may enter is not used";
    // Closes the folder to others again, so that path() names the socket for the exchanges below.
    QFile::setPermissions(QFileInfo(path).absolutePath(), QFileDevice::Permissions(0x7700));

    m_server->limits().maxLineBytes = 4096;
    // Far shorter than the 1500 ms for which exchange() waits, so the server gives up on a silent
    // client first.
    m_server->limits().idleTimeoutMs = 300;
    // 20000 bytes without a line end, against a limit of 4096.
    EXPECT_TRUE(exchange({QByteArray(20000, 'x')}, 1).isEmpty()) << "an over-long line";
    EXPECT_TRUE(exchange({"{\"method\":\"state\""}, 1).isEmpty()) << "a client that never ends its line";
    EXPECT_EQ(request({{"method", "version-check"}}), (QJsonObject {{"error", "unknown method version-check"}}))
        << "a well-behaved client is still served";

    // A full server still takes a newcomer: the connection silent the
    // longest goes, one that never spoke before an older one that did.
    m_server->limits().maxConnections = 2;
    // Raised again, so that the idle timeout cannot be what drops the silent client: within this
    // test only the connection limit can.
    m_server->limits().idleTimeoutMs = 30000;
    // Written by the client thread and read here only once that thread has ended.
    struct Seen {
        QByteArray spoke, newcomer, spokeAgain;
        bool silentDropped = false;
    } seen;
    std::unique_ptr<QThread> clients(QThread::create([&] {
        const auto ask = [](QLocalSocket &s) {
            s.write("{\"method\":\"state\"}\n");
            s.flush();
            return s.waitForReadyRead(2000) ? s.readAll() : QByteArray();
        };
        // All three stay open together: the first two fill both places, and the newcomer is the
        // one too many.
        QLocalSocket spoke, silent, newcomer;
        spoke.connectToServer(ControlServer::path());
        spoke.waitForConnected(1000);
        // Speaks before the silent client connects, so it is the older connection but the one that
        // has been heard.
        seen.spoke = ask(spoke);
        silent.connectToServer(ControlServer::path());
        silent.waitForConnected(1000);
        // A Unix socket counts as connected once the kernel has queued it. The pause lets the
        // server accept the silent client before the newcomer turns up.
        QThread::msleep(200);
        newcomer.connectToServer(ControlServer::path());
        newcomer.waitForConnected(1000);
        seen.newcomer = ask(newcomer);
        // The state is asked first, because waitForDisconnected() returns false for a socket that
        // is already unconnected.
        seen.silentDropped = silent.state() == QLocalSocket::UnconnectedState || silent.waitForDisconnected(2000);
        // Asks on the same connection as before, so an answer proves that it was never dropped.
        seen.spokeAgain = ask(spoke);
    }));
    clients->start();
    while (!clients->wait(5))
        QCoreApplication::processEvents();
    EXPECT_FALSE(seen.spoke.isEmpty());
    EXPECT_FALSE(seen.newcomer.isEmpty()) << "the newcomer is served";
    EXPECT_TRUE(seen.silentDropped);
    EXPECT_FALSE(seen.spokeAgain.isEmpty()) << "the older one that spoke is kept";
}

int main(int argc, char **argv)
{
    // Runs before Qt starts, so that everything after it sees the private folders. A failure does
    // not end the program here: the text is kept for SetUp(), which reports it in the tests.
    if (!tavrine::test::isolateSystemFolders(&g_isolationProblem))
        qWarning("%s", qPrintable(g_isolationProblem));
    // QGuiApplication picks its platform when it is constructed, so the default has to be set
    // before that. It lets the tests run without a display, and a platform chosen by the caller is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
