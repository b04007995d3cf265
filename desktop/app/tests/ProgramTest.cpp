// The real tavrine program in each of its modes, in private mount and
// network namespaces (its own /tmp, X display and loopback): headless on
// its control socket, the window under an X server of the test's own, two
// instances handing over arguments, the scratch data of the self-test and
// the tour, the crash guard across runs, and the shut-down of a child core.
#include "EngineCheck.h"
#include "ProgramFixture.h"
#include "model/Version.h"
#include "settings/SettingsKeys.h"

#include "HttpPeer.h"
#include "Isolation.h"
#include "LoopbackPorts.h"
#include "TestSupport.h"
#include "Prerequisite.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The server's inbound and the profile's credential both take this id. VMess accepts a client only
// when the two agree, so they share one constant.
const QString ClientId = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");

// A digest of every file under a folder, to show that nothing changed.
using Snapshot = QMap<QString, QByteArray>;
// The files that differ between two snapshots, for the failure message.
std::string changes(const Snapshot &a, const Snapshot &b)
{
    // The first loop goes through b and finds files that are new or altered, the second goes
    // through a and finds those that are gone. Together they give an empty string exactly when the
    // snapshots are equal.
    QStringList changed;
    for (auto it = b.begin(); it != b.end(); ++it) {
        // A path missing from a reads as an empty array, which no SHA-256 digest equals, so a new
        // file counts as changed too.
        if (a.value(it.key()) != it.value())
            changed << it.key();
    }
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (!b.contains(it.key()))
            changed << it.key() + QStringLiteral(" (gone)");
    }
    return changed.join(QStringLiteral(", ")).toStdString();
}

// Maps each file's path to the digest of its content. Folders have no entry of their own, so an
// empty folder that appears goes unseen, and a folder that doesn't exist adds nothing.
Snapshot snapshot(const QStringList &folders)
{
    Snapshot files;
    for (const QString &folder : folders) {
        // Without QDir::Hidden the iterator would pass over dot files, and a change to one would
        // go unnoticed.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
        }
    }
    return files;
}

} // namespace

// One instance goes through its whole life here: commands, a second start beside it, and the end
// of its input. The later checks on disk rest on what the earlier commands set.
TEST_F(ProgramTest, HeadlessRunsOnItsControlSocketAndEndsWithItsInput)
{
    // Standard input is a pipe that QProcess holds open, so the instance runs until the test
    // closes its end.
    QProcess &headless = startHeadless();
    // start() waits only until the process exists. The control socket comes up later, so the test
    // polls until a state comes back.
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));

    // The command table over the real socket.
    const QJsonObject first = state();
    EXPECT_EQ(first.value("state").toString(), QStringLiteral("disconnected"));
    EXPECT_TRUE(first.value("headless").toBool());
    // Whole objects are compared, so an unexpected extra field in a reply fails as well.
    EXPECT_EQ(ask({{"method", "servers"}}), (QJsonObject {{"selectedId", ""}, {"groups", QJsonArray()}}));
    EXPECT_EQ(ask({{"method", "nope"}}), (QJsonObject {{"error", "unknown method nope"}}));
    // The same app is sent twice and must come back once. The value is looked for again in
    // settings.json after the exit.
    EXPECT_EQ(ask({{"method", "setPerApp"}, {"mode", "BYPASS"}, {"apps", QJsonArray {"firefox", "firefox"}}})
                  .value("perApp")
                  .toObject()
                  .value("apps"),
              QJsonValue(QJsonArray {"firefox"}));
    // With no server to choose, connect leaves the selected id empty.
    EXPECT_EQ(ask({{"method", "connect"}}).value("selectedId").toString(), QString());
    EXPECT_EQ(ask({{"method", "disconnect"}}).value("state").toString(), QStringLiteral("disconnected"));
    // ask() takes a JSON object and so can't send broken text. A plain socket writes the malformed
    // line instead.
    QLocalSocket raw;
    raw.connectToServer(ControlServer::path());
    ASSERT_TRUE(raw.waitForConnected(1000));
    raw.write("{not json\n");
    ASSERT_TRUE(raw.waitForReadyRead(2000));
    EXPECT_EQ(raw.readAll(), QByteArray("{\"error\":\"bad request\"}\n"));

    // A second headless start finds it and leaves at once.
    EXPECT_EQ(run({QStringLiteral("--headless")}, m_env, 10000), 0);
    // The second start must leave the first one running and reachable, not replace it.
    EXPECT_TRUE(answers());

    // Closing its standard input ends it, cleanly.
    headless.closeWriteChannel();
    ASSERT_TRUE(ended(headless));
    EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(headless.exitCode(), 0);
    // ask() gives an empty object when nobody replies, which answers() turns into false.
    EXPECT_FALSE(answers());
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/running.txt"))) << "a clean exit leaves no marker";
    // The app set over the socket has reached the disk by the time the process is gone.
    EXPECT_EQ(readFile(dataDir() + QStringLiteral("/settings.json")).contains("firefox"), true);
}

// Each case runs a process of its own instead of using start(), which forwards standard error to
// the test's output and would leave nothing here to read.
TEST_F(ProgramTest, HelpAndVersionAnswerInTheSystemsLanguageAndTouchNothing)
{
    // The third case mixes --headless with -h: help has to win, because a headless instance would
    // keep running and miss the time limit below.
    const struct {
        QStringList args;
        const char *locale;
        QString starts;
    } cases[] = {
        {{"--version"}, "C.UTF-8", "tavrine " + QString::fromLatin1(AppVersion) + "\n"},
        {{"--help"}, "C.UTF-8", "Usage: tavrine [OPTION...] [LINK...]\n"},
        {{"--headless", "-h"}, "en_GB.UTF-8", "Usage: tavrine [OPTION...] [LINK...]\n"},
        {{"--help"}, "ru_RU.UTF-8", "Использование: tavrine [ПАРАМЕТР…] [ССЫЛКА…]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + " " + c.locale);
        QProcessEnvironment env = m_env;
        // LC_ALL overrides LANG and the single LC_ variables, whatever the test inherited.
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
        // With neither a platform nor a display named, the answer must come without a window
        // system.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(programPath(), c.args);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.starts)) << out.toStdString();
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
        // The list is searched for the exact word, so the case with -h is left out of the option
        // checks.
        if (c.args.contains("--help")) {
            // The line break and two spaces in front tie the match to the start of an option's own
            // line. A mention in the middle of a sentence doesn't count.
            for (const char *option : {"--connect", "--headless", "--uninstall", "--version"})
                EXPECT_TRUE(out.contains(QStringLiteral("\n  ") + QLatin1String(option))) << option;
        }
    }
    // The fixture only names these folders and never creates them, so one that exists now was made
    // by the program.
    for (const QString &folder : userFolders())
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

// The null device reports end of input at once. Were it watched like a pipe, the instance would
// end right after its start.
TEST_F(ProgramTest, HeadlessWithoutAPipeRunsUntilHandedOver)
{
    QProcess &headless = start({QStringLiteral("--headless")}, m_env, true);
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    // Leaves time for a wrong exit to show before the instance is asked again.
    QTest::qWait(300);
    EXPECT_TRUE(answers()) << "input from a file is not watched";
    // The reply has to arrive before the instance ends, so handover answers first and shuts down
    // after.
    EXPECT_EQ(ask({{"method", "handover"}}), (QJsonObject {{"ok", true}}));
    ASSERT_TRUE(ended(headless));
    EXPECT_EQ(headless.exitCode(), 0);
}

TEST_F(ProgramTest, HeadlessEndsWithCodeOneWhenItCannotListen)
{
    // A folder in the socket's place, which no socket can replace.
    const QString folder = QStringLiteral("/tmp/tavrine-%1").arg(getuid());
    // mkpath makes a folder of the socket's own name. The file put into it below keeps a plain
    // unlink or rmdir from clearing it away.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/tavrine-control.sock")));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(folder + QStringLiteral("/tavrine-control.sock/kept"), "kept");
    // The program's own code 1 differs from what run() gives for a timeout (-1) and for a crash
    // (-2).
    EXPECT_EQ(run({QStringLiteral("--headless")}, m_env), 1);
    EXPECT_EQ(readFile(folder + QStringLiteral("/tavrine-control.sock/kept")), QByteArray("kept"));
    // The tests of one run share the same /tmp, so a folder left here would block the control
    // socket of the next one.
    QDir(folder).removeRecursively();
}

// Each round starts the program twice on the same data: the first instance ends in the given way,
// the next one says whether it found a crash.
TEST_F(ProgramTest, ACrashIsReportedAtTheNextStartAndAKillOrACleanExitIsNot)
{
    struct Case {
        int signal; // 0: a clean exit through the input pipe
        bool reported;
    };
    for (const Case c : {Case {SIGSEGV, true}, Case {SIGABRT, true}, Case {SIGKILL, false}, Case {0, false}}) {
        QProcess &first = startHeadless();
        ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
        // A pid of 0 would signal the test's whole process group.
        ASSERT_GT(first.processId(), 0) << "the instance ended on its own";
        if (c.signal)
            ::kill(pid_t(first.processId()), c.signal);
        else
            first.closeWriteChannel();
        ASSERT_TRUE(ended(first));
        // QProcess calls every death by signal a crash, SIGKILL included. The program's own
        // judgement, checked below, is narrower.
        EXPECT_EQ(first.exitStatus() == QProcess::CrashExit, c.signal != 0) << c.signal;

        QProcess &next = startHeadless();
        ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
        const QJsonObject telemetry = state().value("telemetry").toObject();
        EXPECT_EQ(telemetry.value("crashPending").toBool(), c.reported) << c.signal;
        if (c.reported) {
            // Declining clears the pending report. Otherwise it could still be there in a later
            // round and make the SIGKILL case look like a crash.
            ask({{"method", "crashReport"}, {"action", "decline"}});
            EXPECT_FALSE(state().value("telemetry").toObject().value("crashPending").toBool());
        }
        // This instance has to end cleanly and completely: a headless start that finds another one
        // running leaves at once, and the next round would have no process to signal.
        next.closeWriteChannel();
        ASSERT_TRUE(ended(next));
    }
}

// The full path of a connection: a local server, a profile written before the start, commands
// handed over by later starts, traffic through the SOCKS port, and a quit while connected.
TEST_F(ProgramTest, WindowAppearsAndASecondStartHandsOverLinksAndQuit)
{
    XServer display;
    TAVRINE_REQUIRE(display.missing().empty(), display.missing());
    ASSERT_TRUE(display.ok());
    // Taken before any window exists, since drawnArea() finds the window by comparing with it.
    const QImage empty = display.grab();
    ASSERT_FALSE(empty.isNull());

    // A loopback VMess server whose freedom outbound answers with our page.
    QByteArray page(512 * 1024, 'p');
    // The handler holds page by reference, so page is declared first and outlives the peer.
    tavrine::test::HttpPeer site([&](const tavrine::test::HttpRequest &) {
        return tavrine::test::HttpAnswer {200, page, "application/octet-stream", false, {}};
    });
    const int serverPort = tavrine::test::freePort();
    TAVRINE_REQUIRE(QFileInfo(tavrine::test::enginePath()).isExecutable(),
                    "the engine " + tavrine::test::enginePath().toStdString());
    QProcess server;
    server.start(tavrine::test::enginePath(), {QStringLiteral("-config"), QStringLiteral("stdin:")});
    ASSERT_TRUE(server.waitForStarted()) << server.errorString().toStdString();
    // The redirect sends every connection to the test's own peer, whatever host the client asked
    // for. That is why the made-up name site.test works below.
    const QJsonObject serverConfig {
        {"inbounds",
         QJsonArray {QJsonObject {
             {"listen", "127.0.0.1"},
             {"port", serverPort},
             {"protocol", "vmess"},
             {"settings", QJsonObject {{"clients", QJsonArray {QJsonObject {{"id", ClientId}, {"alterId", 0}}}}}}}}},
        {"outbounds",
         QJsonArray {
             QJsonObject {{"protocol", "freedom"},
                          {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(site.port())}}}}}}};
    // The configuration goes in through standard input, and closing the channel marks its end for
    // the engine.
    server.write(QJsonDocument(serverConfig).toJson());
    server.closeWriteChannel();
    ASSERT_TRUE(waitFor(
        [&] {
        // A fresh socket for each try; a connection that succeeds shows that the engine has read
        // its configuration and listens.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(serverPort));
        return probe.waitForConnected(100);
        },
        10000));

    const int socksPort = tavrine::test::freePort();
    // Written before the program starts, so that it comes up with this SOCKS port, through which
    // the test later downloads.
    writeFile(dataDir() + QStringLiteral("/settings.json"),
              QJsonDocument(QJsonObject {{SettingsKey::DesktopTunnelMode, "PROXY_ONLY"},
                                         {SettingsKey::LocalSocksPort, socksPort}})
                  .toJson());
    // The port and the credential match the server above. The profile is already selected, so
    // connecting needs no choice, and its name is checked again in the state.
    writeFile(dataDir() + QStringLiteral("/profiles.json"),
              QJsonDocument(QJsonObject {{"profiles",
                                          QJsonArray {QJsonObject {{"id", "vm"},
                                                                   {"name", "🇩🇪 Loopback"},
                                                                   {"outbound",
                                                                    QJsonObject {{"protocol", "VMESS"},
                                                                                 {"address", "127.0.0.1"},
                                                                                 {"port", serverPort},
                                                                                 {"credential", ClientId},
                                                                                 // Unencrypted: the engine's VMess client loses
                                                                                 // a slow client's first bytes otherwise.
                                                                                 {"encryption", "zero"}}}}}},
                                         {"selectedProfileId", "vm"}})
                  .toJson());

    QProcess &first = start({}, windowed());
    ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));

    // The window, as the screen shows it: the main window's 1120 x 740.
    QImage shot;
    QRect drawn;
    // The wait uses loose lower limits to get past a half-drawn window; the exact size is checked
    // afterwards.
    ASSERT_TRUE(waitFor(
        [&] {
        shot = display.grab();
        drawn = drawnArea(shot, empty);
        return drawn.width() >= 1100 && drawn.height() >= 700;
        },
        20000))
        << "drawn " << drawn.width() << "x" << drawn.height();
    shot.save(binaryDir() + QStringLiteral("/desktop/app/tests/program-window.png"));
    // drawnArea() looks at every second pixel, so an edge may be off by one: a window starting at
    // column 81 is first seen at 82. The tolerance covers this.
    EXPECT_NEAR(drawn.width(), 1120, 4);
    EXPECT_NEAR(drawn.height(), 740, 4);
    // One pixel in seven each way gives about 160 x 106 samples for this window. A single flat
    // fill would yield one colour.
    QSet<QRgb> colours;
    for (int y = drawn.top(); y < drawn.bottom(); y += 7) {
        for (int x = drawn.left(); x < drawn.right(); x += 7)
            colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20) << "a real picture, not a blank";

    // --connect from a second start reaches the running instance.
    EXPECT_EQ(run({QStringLiteral("--connect")}, windowed()), 0);
    // The second start's exit code says only that the command was handed over. The connection
    // comes up later, in the first instance, so its state is polled.
    ASSERT_TRUE(waitFor([&] { return state().value("state").toString() == QLatin1String("connected"); }, 30000))
        << QJsonDocument(state()).toJson().toStdString();
    EXPECT_EQ(state().value("server").toString(), QStringLiteral("🇩🇪 Loopback"));
    EXPECT_FALSE(state().value("headless").toBool());

    QNetworkAccessManager network;
    // A SOCKS5 proxy in Qt also takes over the name lookup, so site.test is never resolved on this
    // side.
    network.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), quint16(socksPort)));
    const auto download = [&] {
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://site.test/page"))));
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }, 30000));
        EXPECT_EQ(reply->readAll(), page);
        reply->deleteLater();
        // A statistics sample that saw the bytes.
        EXPECT_TRUE(waitFor([&] { return state().value("down").toDouble() > 0; }, 10000));
    };
    // The first sample of a connection is its base line: once a later one
    // has seen quiet, the day's counters count what follows.
    download();
    // It also keeps the second download honest: its wait for a value above zero could otherwise be
    // met by what is left of the first.
    ASSERT_TRUE(waitFor([&] { return state().value("down").toDouble() == 0; }, 10000));
    download();

    // Taken over all generations, as the engine is a child of the core and not of the program
    // itself.
    const QList<qint64> children = descendantsOf(first.processId());
    ASSERT_GE(children.size(), 2) << "the child core and its engine";

    // --disconnect, then a connected quit: the counters are saved and
    // nothing of the connection is left running.
    EXPECT_EQ(run({QStringLiteral("--disconnect")}, windowed()), 0);
    ASSERT_TRUE(waitFor([&] { return state().value("state").toString() == QLatin1String("disconnected"); }, 15000));
    EXPECT_EQ(run({QStringLiteral("tavrine://connect")}, windowed()), 0);
    ASSERT_TRUE(waitFor([&] { return state().value("state").toString() == QLatin1String("connected"); }, 30000));
    // Listed anew, because reconnecting may have started other processes, and before the quit,
    // because children of a dead parent can no longer be found through it.
    const QList<qint64> connected = descendantsOf(first.processId());
    EXPECT_EQ(run({QStringLiteral("--quit")}, windowed()), 0);
    ASSERT_TRUE(ended(first, 15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    for (const qint64 pid : connected)
        EXPECT_FALSE(alive(pid)) << "process " << pid << " outlived the program";
    const QJsonObject traffic = QJsonDocument::fromJson(readFile(dataDir() + QStringLiteral("/traffic.json"))).object();
    const QJsonObject today = traffic.value(QDate::currentDate().toString(Qt::ISODate)).toObject();
    // Only one page of 524288 bytes is demanded, although two were fetched: the first download may
    // have fallen into the base line.
    EXPECT_GE(today.value("download").toDouble() + today.value("upload").toDouble(), page.size())
        << "the day's bytes were saved: " << readFile(dataDir() + QStringLiteral("/traffic.json")).toStdString();
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/running.txt")));

    // This process isn't in m_processes, so TearDown() doesn't end it.
    server.kill();
    server.waitForFinished();
}

TEST_F(ProgramTest, ANormalStartTakesOverFromAHeadlessInstance)
{
    XServer display;
    TAVRINE_REQUIRE(display.missing().empty(), display.missing());
    ASSERT_TRUE(display.ok());
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    // Makes sure the change to a windowed instance seen below is a real one.
    ASSERT_TRUE(state().value("headless").toBool());

    QProcess &windowedInstance = start({}, windowed());
    // The input pipe is still open here, so the headless instance ends because of the new start
    // and not for want of input.
    ASSERT_TRUE(ended(headless, 15000)) << "the headless instance gave way";
    EXPECT_EQ(headless.exitCode(), 0);
    // Both halves are needed: while neither instance listens, the state is empty and its headless
    // field reads as false, which alone would pass too early.
    ASSERT_TRUE(waitFor([&] { return answers() && !state().value("headless").toBool(); }, 20000));
    EXPECT_EQ(run({QStringLiteral("--quit")}, windowed()), 0);
    EXPECT_TRUE(ended(windowedInstance, 15000));
}

// Runs both modes one after the other on the same user data and compares it with one snapshot
// taken before either.
TEST_F(ProgramTest, SelfTestAndTourWorkOnScratchDataOnly)
{
    XServer display;
    TAVRINE_REQUIRE(display.missing().empty(), display.missing());
    ASSERT_TRUE(display.ok());
    writeFile(dataDir() + QStringLiteral("/settings.json"),
              QJsonDocument(QJsonObject {{SettingsKey::Language, "ENGLISH"}, {SettingsKey::Theme, "LIGHT"}}).toJson());
    writeFile(dataDir() + QStringLiteral("/profiles.json"), R"({"selectedProfileId":"mine"})");
    writeFile(dataDir() + QStringLiteral("/traffic.json"), R"({"2026-01-01":{"upload":1,"download":2}})");
    // The order matters: after the user's files are written, before the program first runs.
    const Snapshot before = snapshot(userFolders());
    const QString scratch = QDir::tempPath() + QStringLiteral("/tavrine-selftest/Tavrine");

    QProcessEnvironment selfTest = windowed();
    const QString report = QDir::tempPath() + QStringLiteral("/report.txt");
    selfTest.insert(QStringLiteral("TAVRINE_SELFTEST"), report);
    // The scale checks alone: the whole walk has a test of its own.
    selfTest.insert(QStringLiteral("TAVRINE_SELFTEST_SCALE_ONLY"), QString());
    const int code = run({}, selfTest, 90000);
    const QString written = QString::fromUtf8(readFile(report));
    // Three passes at each of the eight scales and four for the wheel and
    // the tall menu; nothing but the scale checks runs.
    QStringList lines = written.split(QLatin1Char('\n'));
    // 8 scales x 3 passes + 4 = 28, so a change to the list of scales changes this line too.
    // takeFirst() also removes the summary, leaving the checks for the loop below.
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("passed 28, failed 0")) << written.toStdString();
    // Splitting text that ends in a line break leaves an empty last entry, which has to go before
    // each line is checked for its prefix.
    EXPECT_EQ(lines.takeLast(), QString()) << "the last line ends too";
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("ok    Масштаб — "))) << line.toStdString();
    EXPECT_EQ(code, 0);
    // Each scale must have both its line in the report and a readable picture beside it, such as
    // report.txt.125.png.
    for (const int scale : {75, 90, 100, 110, 125, 150, 175, 200}) {
        EXPECT_TRUE(lines.contains(QStringLiteral("ok    Масштаб — %1% renders a frame").arg(scale))) << scale;
        const QImage frame(report + QStringLiteral(".%1.png").arg(scale));
        EXPECT_FALSE(frame.isNull()) << scale;
    }
    // The exact text fixes the order of the shut-down: the event loop returns, then the test goes,
    // then the window.
    EXPECT_EQ(readFile(report + QStringLiteral(".exit")), QByteArray("exec returned\ntest deleted\nwindow deleted\n"));
    EXPECT_TRUE(readFile(scratch + QStringLiteral("/profiles.json")).contains("ui-server-2"));
    // The user's own settings say ENGLISH, so this value shows that the self-test used settings of
    // its own.
    EXPECT_TRUE(readFile(scratch + QStringLiteral("/settings.json")).contains("RUSSIAN"));
    EXPECT_TRUE(snapshot(userFolders()) == before) << changes(before, snapshot(userFolders()));

    QProcessEnvironment tour = windowed();
    tour.insert(QStringLiteral("TAVRINE_GRAB"), QDir::tempPath() + QStringLiteral("/grabs"));
    // The tour has to end by itself, as run() waits for an exit and gives -1 without one.
    tour.insert(QStringLiteral("TAVRINE_QUIT_AFTER"), QStringLiteral("3000"));
    EXPECT_EQ(run({}, tour, 30000), 0);
    EXPECT_EQ(readFile(scratch + QStringLiteral("/traffic.json")),
              readFile(dataDir() + QStringLiteral("/traffic.json")));
    // The self-test left its own servers in this same scratch folder, so equality shows that the
    // tour replaced them with a copy of the user's file.
    EXPECT_EQ(readFile(scratch + QStringLiteral("/profiles.json")),
              readFile(dataDir() + QStringLiteral("/profiles.json")));
    EXPECT_TRUE(snapshot(userFolders()) == before)
        << "the user's files are never touched: " << changes(before, snapshot(userFolders()));
}

// A main() of its own is needed because the namespaces must exist before the application object.
// If they can't be made the tests still run, and each reports the reason in SetUp().
int main(int argc, char **argv)
{
    return tavrine::test::runIsolated(argc, argv);
}
