// The controller in a private data folder: construction and start, the
// small operations, the reports it keeps, the stored servers it shows and
// the desktop services.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "engine/Credentials.h"
#include "lang/Lang.h"
#include "shell/CrashGuard.h"
#include "updater/Updater.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include "ControllerFixture.h"

using namespace tavrine;
using tavrine::test::EnvOverride;
using tavrine::test::readFile;
using tavrine::test::writeFile;

namespace {

// The text of a settings.json. Tests write it to disk before the controller is built when they
// need a value that is read at construction or start.
QByteArray settingsFile(const QJsonObject &values)
{
    return QJsonDocument(values).toJson();
}

// A stored server on the loopback address, where port 9 is expected to be closed: a ping fails
// quickly and nothing leaves the machine. Without a subscription id it belongs to the manual
// group.
Profile server(const QString &id, const QString &name, const QString &subscription = QString())
{
    Outbound outbound;
    outbound.address = QStringLiteral("127.0.0.1");
    outbound.port = 9;
    outbound.credential = QStringLiteral("00000000-0000-4000-8000-000000000001");
    return tavrine::test::storedServer(id, name, subscription, outbound);
}

Subscription subscription(const QString &id, const QString &name, bool pinned = false)
{
    Subscription s = tavrine::test::storedSubscription(id, name);
    s.pinned = pinned;
    return s;
}

// Adds nothing to the shared fixture but a suite name. controller() builds a new controller after
// m_controller.reset(), and the tests use that to have files on disk read again.
class ControllerTest : public tavrine::test::ControllerFixture { };

} // namespace

// The two switches make four modes: TUN alone, SYSTEM_PROXY for the proxy alone, MIXED for both
// and PROXY_ONLY for neither. The new mode is compared with the one in effect, not with the stored
// text, so an unknown name or a headless run can leave the stored value as it is.
TEST_F(ControllerTest, TunnelModeIsWrittenOnlyWhenItChanges)
{
    struct Case {
        QString stored;
        bool headless;
        bool tun;
        bool proxy;
        QString written; // empty: nothing written
    };
    const Case cases[] = {
        {QStringLiteral("TUN"), false, true, false, QString()},
        {QStringLiteral("TUN"), false, false, true, QStringLiteral("SYSTEM_PROXY")},
        {QStringLiteral("TUN"), false, true, true, QStringLiteral("MIXED")},
        {QStringLiteral("MIXED"), false, false, false, QStringLiteral("PROXY_ONLY")},
        {QStringLiteral("odd"), false, true, false, QString()}, // any other name reads as TUN
        {QStringLiteral("PROXY_ONLY"), true, true, false, QString()}, // headless: TUN is in effect
        {QStringLiteral("TUN"), true, false, true, QStringLiteral("SYSTEM_PROXY")},
    };
    for (const Case &c : cases) {
        // A new controller for each row, so the headless flag and the mode of one case don't reach
        // the next.
        m_controller.reset();
        AppController &app = controller();
        app.settings()->set(SettingsKey::DesktopTunnelMode, c.stored);
        app.setHeadless(c.headless);
        // Made after the stored mode is set, so the test's own write isn't counted.
        QSignalSpy changed(app.settings(), &Settings::changed);
        app.setTunnelMode(c.tun, c.proxy);
        EXPECT_EQ(changed.size(), c.written.isEmpty() ? 0 : 1) << c.stored.toStdString();
        EXPECT_EQ(app.settings()->text(SettingsKey::DesktopTunnelMode), c.written.isEmpty() ? c.stored : c.written);
        // Headless stays on TUN whatever was stored or just written, as the last row shows:
        // SYSTEM_PROXY is saved, but TUN remains in effect.
        if (c.headless) {
            EXPECT_EQ(app.options()->tunnelMode(), TunnelMode(TunnelMode::TUN));
        }
    }
}

// The first read returns two empty strings and the real values follow with a signal. A caller must
// therefore listen for the change and read again.
TEST_F(ControllerTest, GeneratedCredentialsArriveAfterTheFirstRead)
{
    AppController &app = controller();
    QSignalSpy changed(&app, &AppController::autoCredentialsChanged);
    EXPECT_EQ(app.autoCredentials(), (QStringList {QString(), QString()}));
    EXPECT_EQ(app.autoHttpCredentials(), (QStringList {QString(), QString()}));
    // Two signals, as the SOCKS and the HTTP credentials are separate pairs.
    ASSERT_TRUE(test::waitFor([&] { return changed.size() >= 2; }));

    for (const QStringList &pair : {app.autoCredentials(), app.autoHttpCredentials()}) {
        ASSERT_EQ(pair.size(), 2);
        EXPECT_TRUE(pair[0].startsWith(QLatin1String("tavrine_")));
        // The prefix "tavrine_" is 8 characters and 6 made ones follow, 14 in all. The check of
        // the characters skips those 8 because the underscore isn't alphanumeric.
        EXPECT_EQ(pair[0].size(), 14);
        EXPECT_EQ(pair[1].size(), 20);
        for (const QChar c : pair[0].mid(8) + pair[1])
            EXPECT_TRUE(QByteArray(Alphanumeric).contains(char(c.unicode()))) << QString(c).toStdString();
    }
    EXPECT_NE(app.autoCredentials(), app.autoHttpCredentials());
    const QStringList socks = app.autoCredentials();
    // Lets the event loop run a little, so a second round of making would show as a changed pair.
    test::settleFor(20);
    EXPECT_EQ(app.autoCredentials(), socks) << "kept once made";
    EXPECT_EQ(app.settings()->text(SettingsKey::AutoProxyUser), socks[0]);
}

// The two resets differ in reach. resetSettings() puts options back but keeps the install's id and
// the routing. resetUserData() also clears the servers, the pings and the routing, and still keeps
// the id.
TEST_F(ControllerTest, ResetsKeepWhatTheyMust)
{
    AppController &app = controller();
    Settings &settings = *app.settings();
    settings.set(SettingsKey::TelemetryId, QStringLiteral("install-1"));
    settings.set(SettingsKey::Routing, QStringLiteral("{\"x\":1}"));
    // Sniffing is on by default, so switching it off gives each reset a visible change to undo.
    settings.set(SettingsKey::Sniffing, false);
    app.resetSettings();
    EXPECT_EQ(settings.text(SettingsKey::TelemetryId), QStringLiteral("install-1"));
    EXPECT_EQ(settings.text(SettingsKey::Routing), QStringLiteral("{\"x\":1}"));
    EXPECT_TRUE(settings.flag(SettingsKey::Sniffing));

    store({subscription(QStringLiteral("s1"), QStringLiteral("One"))},
          {server(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("s1")),
           server(QStringLiteral("b"), QStringLiteral("B"))},
          QStringLiteral("a"));
    // The reset below needs measured pings to clear; with none, the checks on the revision and the
    // signal would say little.
    app.pingAll();
    // Measured and failed (the server's port is closed).
    ASSERT_TRUE(test::waitFor([&] {
        // A server with no value yet reads as 0 here, so the wait goes on until a negative result
        // is in.
        const qint64 ping = app.pingOf(QStringLiteral("b")).toLongLong();
        return ping < 0 && ping != -2;
    }));
    settings.set(SettingsKey::Sniffing, false);
    // Made once a ping has failed, right before the reset, to count what the reset announces.
    QSignalSpy pings(&app, &AppController::pingsChanged);
    const int revision = app.pingRevision();
    app.resetUserData();
    EXPECT_TRUE(app.repository()->storedData().subscriptions.isEmpty());
    EXPECT_TRUE(app.repository()->storedData().profiles.isEmpty());
    EXPECT_TRUE(app.pings().isEmpty());
    // The pings are dropped in one step, with one new revision and one signal, however many
    // servers were measured.
    EXPECT_EQ(app.pingRevision(), revision + 1);
    EXPECT_EQ(pings.size(), 1);
    EXPECT_FALSE(app.hasData());
    EXPECT_TRUE(settings.flag(SettingsKey::Sniffing));
    EXPECT_EQ(settings.text(SettingsKey::Routing), QString());
    EXPECT_EQ(settings.text(SettingsKey::TelemetryId), QStringLiteral("install-1"));
}

// A message is announced each time it is shown, even with the same text, and once more when it
// hides. A new message brings its own time with it.
TEST_F(ControllerTest, ToastReplacesAndHides)
{
    AppController &app = controller();
    QSignalSpy changed(&app, &AppController::messageChanged);
    app.consumeMessage();
    EXPECT_EQ(changed.size(), 0) << "nothing shown, nothing to clear";
    app.showMessage(QStringLiteral("one"), 60);
    app.showMessage(QStringLiteral("one"), 60);
    EXPECT_EQ(changed.size(), 2) << "the same text again is announced again";
    EXPECT_EQ(app.message(), QStringLiteral("one"));
    ASSERT_TRUE(test::waitFor([&] { return app.message().isEmpty(); }, 2000));
    // Two shows and one hiding. The first message's timer must not add a hiding of its own, or the
    // count would be 4.
    EXPECT_EQ(changed.size(), 3);
    app.showMessage(QStringLiteral("two"));
    // Longer than the 60 ms of the earlier messages, so a time left over from them would have
    // hidden this one.
    QTest::qWait(200);
    EXPECT_EQ(app.message(), QStringLiteral("two")) << "the default time is 3.5 s";
    app.consumeMessage();
    EXPECT_TRUE(app.message().isEmpty());
}

TEST_F(ControllerTest, ADamagedServerListIsKeptAsideAndSaidOnce)
{
    // Cut off inside the second server, so the file as a whole is no longer valid JSON although
    // its first server is complete.
    const QByteArray cut = R"({"profiles":[{"id":"a","name":"A"},{"id":"b","name":"B","outbound":{"addr)";
    const QString path = m_data.dataDir() + QStringLiteral("/profiles.json");
    struct Case {
        const char *language;
        QString toast;
    };
    const Case cases[] = {
        {"ENGLISH", QStringLiteral("The server list is damaged: a copy was kept as profiles.json.damaged")},
        {"RUSSIAN", QStringLiteral("Список серверов повреждён: его копия сохранена в profiles.json.damaged")},
    };
    for (const Case &c : cases) {
        // The old controller goes before the files are written, and the new one then loads the
        // damaged list in the language of this case.
        m_controller.reset();
        writeFile(m_data.dataDir() + QStringLiteral("/settings.json"),
                  settingsFile({{SettingsKey::Language, QLatin1String(c.language)}}));
        writeFile(path, cut);
        // Cleared before the controller is built, so an entry written while the list loads is kept
        // and one from the case before isn't.
        AppLog::instance().clear();
        AppController &app = controller();
        app.setTestMode(true);
        QSignalSpy shown(&app, &AppController::messageChanged);
        app.start();
        EXPECT_EQ(app.message(), c.toast);
        EXPECT_EQ(shown.size(), 1);
        EXPECT_TRUE(AppLog::instance().text().contains(QLatin1String("profiles.json is damaged"))) << c.language;
        EXPECT_EQ(readFile(path + QStringLiteral(".damaged")), cut);
        // A second start must neither show the message again nor replace the copy.
        app.start();
        EXPECT_EQ(shown.size(), 1) << "said once";
        // Selecting makes the repository save its list over the damaged file. From then on the
        // copy is the one place that still holds the old bytes.
        app.select(QStringLiteral("new"));
        EXPECT_EQ(readFile(path + QStringLiteral(".damaged")), cut) << "the copy outlives the next save";
    }
    // The language is shared by the whole process and the last case leaves Russian on, so it is
    // put back for the tests that follow.
    Lang::setRussian(false);
}

// A name and a path come from local file addresses only; a web or an empty address gives two empty
// strings. The path keeps its space as it is, without percent signs.
TEST_F(ControllerTest, FileUrlsAndConstants)
{
    AppController &app = controller();
    struct Case {
        QUrl url;
        QString name;
        QString path;
    };
    const Case cases[] = {
        {QUrl::fromLocalFile(QStringLiteral("/home/u/My files/a.png")), QStringLiteral("a.png"),
         QStringLiteral("/home/u/My files/a.png")},
        {QUrl(QStringLiteral("https://example.com/a.png")), QString(), QString()},
        {QUrl(), QString(), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(app.fileName(c.url), c.name);
        EXPECT_EQ(app.filePath(c.url), c.path);
    }
    // The build date and version are fixed values here. A version change also touches the update
    // gate cases, which compare stored text with the running version.
    EXPECT_EQ(app.buildDate(), QStringLiteral("03.12.2026"));
    EXPECT_EQ(app.version(), QStringLiteral("2.7.21"));
    EXPECT_EQ(app.realDeviceMap().keys(),
              (QStringList {QStringLiteral("hwid"), QStringLiteral("model"), QStringLiteral("os"),
                            QStringLiteral("osVersion")}));
    EXPECT_EQ(app.realDevice().hwid.size(), 16);
}

// In test mode, actions that would reach outside the process leave a log line, a message or a
// made-up result instead. They answer before the call returns, so the checks need no waiting.
TEST_F(ControllerTest, TestModeReplacesSideEffects)
{
    AppController &app = controller();
    EXPECT_TRUE(app.cpuWatch().isActive()) << "the watch samples from construction on";
    app.setTestMode(true);
    // Sampling stops in test mode, so a busy test run can't set off a CPU report.
    EXPECT_FALSE(app.cpuWatch().isActive());
    QSignalSpy quit(&app, &AppController::quitRequested);
    AppLog::instance().clear();
    app.quit();
    EXPECT_EQ(quit.size(), 0);
    EXPECT_TRUE(AppLog::instance().text().contains(QLatin1String("self-test: would quit")));
    app.openUrl(QStringLiteral("https://example.com/"));
    EXPECT_EQ(app.message(), QStringLiteral("self-test: would open https://example.com/"));
    app.copyText(QStringLiteral("kept"));
    // Copying isn't replaced: the text really is on the clipboard and can be read back.
    EXPECT_EQ(app.clipboardText(), QStringLiteral("kept"));
    app.installService();
    EXPECT_EQ(app.message(), QStringLiteral("self-test: would install the service"));
    app.checkUpdates();
    EXPECT_EQ(app.message(), QStringLiteral("self-test: would check for updates"));
    // Still idle, which shows that the message came instead of a check and not beside one.
    EXPECT_EQ(app.updater()->state(), QStringLiteral("idle"));
    QSignalSpy sent(&app, &AppController::logsSent);
    app.sendLogs(QStringLiteral("note"));
    ASSERT_EQ(sent.size(), 1);
    // The signal still arrives, with a fixed code and an empty second value, so whoever waits for
    // it can finish without a network.
    EXPECT_EQ(sent[0], (QVariantList {QStringLiteral("TEST-CODE"), QString()}));

    app.setTestMode(false);
    // The same call outside test mode gives the signal, so the count of 0 above was the mode's
    // doing.
    app.quit();
    EXPECT_EQ(quit.size(), 1);
}

// The answer comes from the autostart entry on disk, not from the stored setting. The two can
// differ: here the setting is on while no entry exists.
TEST_F(ControllerTest, LaunchAtLoginIsReadFromTheEntry)
{
    EnvOverride data("XDG_DATA_HOME", QFile::encodeName(m_data.path() + QStringLiteral("/share")));
    AppController &app = controller();
    QSignalSpy changed(&app, &AppController::launchAtLoginChanged);
    app.setLaunchAtLogin(true); // a build folder is not packaged: no entry
    EXPECT_TRUE(app.settings()->flag(SettingsKey::Autostart));
    EXPECT_GE(changed.size(), 1);
    EXPECT_FALSE(app.launchAtLogin());
    // Written by hand, without telling the controller. The next read sees it, so the state isn't
    // kept from an earlier look.
    writeFile(m_data.path() + QStringLiteral("/config/autostart/tavrine.desktop"), "[Desktop Entry]\n");
    EXPECT_TRUE(app.launchAtLogin());
    // Turning it off removes the entry, including one the controller didn't write itself.
    app.setLaunchAtLogin(false);
    EXPECT_FALSE(app.launchAtLogin());
}

// The gate is stored as a name, an @ and the version it was set under. It comes back only when
// that version is the running one, so installing an update lifts it. A missing version or a second
// @ makes the value count as none, and a stored idle restores no gate.
TEST_F(ControllerTest, UpdateGateIsRestoredForThisVersionOnly)
{
    struct Case {
        QString stored;
        QString gate;
    };
    const Case cases[] = {{QStringLiteral("blocked@2.7.20"), QString()},
                          {QStringLiteral("blocked@2.7.21"), QStringLiteral("blocked")},
                          {QStringLiteral("idle@2.7.21"), QString()},
                          {QStringLiteral("blocked@2.7.21@x"), QString()},
                          {QStringLiteral("required@2.7.21"), QStringLiteral("required")},
                          {QStringLiteral("required"), QString()},
                          {QString(), QString()}};
    for (const Case &c : cases) {
        writeFile(m_data.dataDir() + QStringLiteral("/settings.json"),
                  settingsFile({{SettingsKey::UpdateGate, c.stored}}));
        // The gate is read while the controller is built, so the changed file needs a new one.
        m_controller.reset();
        EXPECT_EQ(controller().updater()->gate(), c.gate) << c.stored.toStdString();
    }
}

// The servers an update download may go through when the update folder is
// out of reach: the selected one first, then the others in stored order,
// four at most.
TEST_F(ControllerTest, UpdateRelaysStartWithTheSelectedServer)
{
    // Reads the port out of each config, at the first outbound's first vnext entry. The ports tell
    // the servers apart, and a config without that path would show up as 0.
    const auto ports = [this] {
        QList<int> out;
        for (const QString &config : controller().updater()->relayConfigs())
            out << QJsonDocument::fromJson(config.toUtf8())
                       .object()
                       .value(QStringLiteral("outbounds"))[0]
                       .toObject()
                       .value(QStringLiteral("settings"))
                       .toObject()
                       .value(QStringLiteral("vnext"))[0]
                       .toObject()
                       .value(QStringLiteral("port"))
                       .toInt();
        return out;
    };
    EXPECT_TRUE(ports().isEmpty());
    QList<Profile> servers;
    for (int i = 1; i <= 5; ++i) {
        Profile server = tavrine::test::handServer(QStringLiteral("s%1").arg(i), QStringLiteral("Server %1").arg(i));
        // The port is kept in two places, in the outbound and in the profile itself, and both are
        // set so that they agree.
        server.outbound->port = 9000 + i;
        server.port = 9000 + i;
        servers << server;
    }
    store({}, servers, QStringLiteral("s4"));
    // The selected s4 comes first and isn't repeated in its stored place. With 9001, 9002 and 9003
    // the four are full, so 9005 is left out.
    EXPECT_EQ(ports(), (QList<int> {9004, 9001, 9002, 9003}));
    // With nothing selected, the stored order is used as it is.
    store({}, servers.mid(0, 2));
    EXPECT_EQ(ports(), (QList<int> {9001, 9002}));
}

// A running.txt left on disk with a signal in it means the last run crashed. The report is pending
// as soon as the controller is built, whatever the setting says, and start() then applies the
// choice: ASK leaves it pending, while NEVER and ALWAYS settle it there.
TEST_F(ControllerTest, CrashReportOfThePreviousRunFollowsTheSetting)
{
    struct Case {
        QString choice;
        bool pendingAfterStart;
        int announced;
    };
    const Case cases[] = {
        {QStringLiteral("ASK"), true, 1}, {QStringLiteral("NEVER"), false, 1}, {QStringLiteral("ALWAYS"), false, 1}};
    for (const Case &c : cases) {
        // Dropped before the files are written, because it is the building of the next controller
        // that reads them.
        m_controller.reset();
        writeFile(m_data.dataDir() + QStringLiteral("/running.txt"),
                  "Tavrine 2.7.21 on X (x86_64), started 2026-01-01T00:00:00Z\nsignal SIGSEGV\n#0 frame\n");
        writeFile(m_data.dataDir() + QStringLiteral("/settings.json"),
                  settingsFile({{SettingsKey::TelemetryErrors, c.choice}}));
        AppController &app = controller();
        EXPECT_TRUE(app.crashPending());
        // The report ends with its last frame; the line end of the file is cut off.
        EXPECT_TRUE(app.pendingCrashReport().endsWith(QLatin1String("#0 frame")));
        QSignalSpy announced(&app, &AppController::crashPendingChanged);
        app.start();
        EXPECT_EQ(app.crashPending(), c.pendingAfterStart) << c.choice.toStdString();
        // One signal for each choice. With ASK it comes although the value stays true, so it also
        // tells the window that there is something to ask.
        EXPECT_EQ(announced.size(), c.announced) << c.choice.toStdString();
        app.shutdown();
    }
}

TEST_F(ControllerTest, ShutDownRemovesTheMarkerAndSavesTheCounters)
{
    AppController &app = controller();
    const QString marker = m_data.dataDir() + QStringLiteral("/running.txt");
    // The marker is there from construction on. A run that ends without shutdown() leaves it
    // behind, and the next one takes that as a sign.
    ASSERT_TRUE(QFile::exists(marker));
    app.traffic()->add(1000, 2000, QDate::currentDate());
    app.shutdown();
    EXPECT_FALSE(QFile::exists(marker));
    // Either number will do, the sum of the two counts or the second count alone, so the test
    // doesn't depend on how the file lays them out.
    EXPECT_TRUE(readFile(m_data.dataDir() + QStringLiteral("/traffic.json")).contains("3000")
                || readFile(m_data.dataDir() + QStringLiteral("/traffic.json")).contains("2000"));
}

// The flag is cleared by the start that uses it. If it stayed, later starts would connect as well,
// long after the update.
TEST_F(ControllerTest, ResumeAfterUpdateIsUsedOnce)
{
    writeFile(m_data.dataDir() + QStringLiteral("/settings.json"),
              settingsFile({{SettingsKey::ResumeAfterUpdate, true}}));
    AppController &app = controller();
    app.setTestMode(true); // no core runs: the preparation ends at once
    // Made before start(), so a status change that comes during the call is counted too.
    QSignalSpy status(app.connection(), &ConnectionManager::statusChanged);
    app.start();
    ASSERT_TRUE(test::waitFor([&] { return !app.settings()->flag(SettingsKey::ResumeAfterUpdate); }));
    ASSERT_TRUE(test::waitFor([&] { return status.size() > 0; })) << "the resumed connect was tried";
}

// Whether the start waits for the window's first frame follows the same
// conditions as the connection the start makes.
TEST_F(ControllerTest, ConnectsOnStartWhenTheStartWillConnect)
{
    // One way of starting: the stored settings, whether the login entry started the program, and
    // whether the subscription is set to connect on open.
    struct Row {
        const char *what;
        QJsonObject settings;
        bool autostart;
        bool subscriptionConnects;
        bool expected;
    };
    // A start at login connects only with WasConnected set, and WasConnected counts only at login:
    // the last row has the same settings as the fifth but was started by hand. The other reasons
    // hold without a start at login.
    const QList<Row> rows = {
        {"defaults", {}, false, false, false},
        {"after an update", {{SettingsKey::ResumeAfterUpdate, true}}, false, false, true},
        {"connect on open", {{SettingsKey::ConnectOnOpen, true}}, false, false, true},
        {"a subscription connects on open", {}, false, true, true},
        {"at login, connected before",
         {{SettingsKey::Autostart, true}, {SettingsKey::WasConnected, true}}, true, false, true},
        {"at login, not connected before", {{SettingsKey::Autostart, true}}, true, false, false},
        {"connected before, started by hand",
         {{SettingsKey::Autostart, true}, {SettingsKey::WasConnected, true}}, false, false, false},
    };
    for (const Row &row : rows) {
        writeFile(m_data.dataDir() + QStringLiteral("/settings.json"), settingsFile(row.settings));
        // Built here and not by the fixture, because the way it was started is a constructor
        // argument. It reads the settings file written just above and is gone at the end of the
        // row.
        AppController app(row.autostart);
        Subscription subscription = test::storedSubscription(QStringLiteral("s"), QStringLiteral("S"));
        subscription.autoConnect = row.subscriptionConnects;
        // Both lists are replaced in one change, and an empty string means it went through. The
        // server gives a start something to connect to, so the rows differ by their conditions
        // alone.
        ASSERT_EQ(app.repository()->mutate([&](StoredData &d) {
            d.subscriptions = {subscription};
            d.profiles = {test::handServer(QStringLiteral("p"), QStringLiteral("P"), QStringLiteral("s"))};
        }),
                  QString());
        EXPECT_EQ(app.connectsOnStart(), row.expected) << row.what;
    }
}

// Some settings act as soon as they are written, whoever writes them. The controller follows the
// repository of settings and updates the remembered app mode, the language and the shown device.
TEST_F(ControllerTest, SettingsWatcher)
{
    AppController &app = controller();
    Settings &settings = *app.settings();
    settings.set(SettingsKey::PerAppMode, QStringLiteral("ON"));
    EXPECT_EQ(settings.text(SettingsKey::PerAppLastMode), QStringLiteral("ON"));
    settings.set(SettingsKey::PerAppMode, QStringLiteral("OFF"));
    // OFF isn't remembered, so switching the per-app mode on again can return to the mode used
    // before.
    EXPECT_EQ(settings.text(SettingsKey::PerAppLastMode), QStringLiteral("ON"));

    settings.set(SettingsKey::Language, QStringLiteral("RUSSIAN"));
    EXPECT_TRUE(Lang::russian());
    // Set back within the test, since the language belongs to the process and not to this
    // controller.
    settings.set(SettingsKey::Language, QStringLiteral("ENGLISH"));
    EXPECT_FALSE(Lang::russian());

    QSignalSpy device(&app, &AppController::deviceChanged);
    settings.set(SettingsKey::DeviceModel, QStringLiteral("Custom model"));
    EXPECT_EQ(device.size(), 1);
    EXPECT_EQ(app.deviceMap().value(QStringLiteral("model")).toString(), QStringLiteral("Custom model"));
    // A custom model replaces that one field; the hardware id is still the real one.
    EXPECT_EQ(app.deviceMap().value(QStringLiteral("hwid")), app.realDeviceMap().value(QStringLiteral("hwid")));
}

// Pinned subscriptions come first, then the others, and the servers without a subscription form a
// last group of their own. A flag emoji at either end of a name is cut off and returned as a
// two-letter code, so "Amsterdam 🇳🇱" becomes "Amsterdam" with "nl".
TEST_F(ControllerTest, GroupsEntriesAndSelection)
{
    AppController &app = controller();
    store({subscription(QStringLiteral("s1"), QStringLiteral("First")),
           subscription(QStringLiteral("s2"), QStringLiteral("Pinned"), true)},
          {server(QStringLiteral("a"), QStringLiteral("🇩🇪 Frankfurt"), QStringLiteral("s1")),
           server(QStringLiteral("b"), QStringLiteral("Amsterdam 🇳🇱"), QStringLiteral("s2")),
           server(QStringLiteral("c"), QStringLiteral("Mine"))},
          QStringLiteral("a"));
    const QVariantList groups = app.serverGroups();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("s2")) << "pinned first";
    EXPECT_EQ(groups[1].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("s1"));
    EXPECT_EQ(groups[2].toMap(),
              (QVariantMap {{QStringLiteral("id"), QStringLiteral("manual")},
                            {QStringLiteral("title"), QStringLiteral("My servers")},
                            {QStringLiteral("count"), 1}}));
    EXPECT_EQ(app.serverEntries(QStringLiteral("s2")),
              (QVariantList {QVariantMap {{QStringLiteral("id"), QStringLiteral("b")},
                                          {QStringLiteral("name"), QStringLiteral("Amsterdam")},
                                          {QStringLiteral("flag"), QStringLiteral("nl")}}}));
    // Without a group id the servers of all groups are returned.
    EXPECT_EQ(app.serverEntries().size(), 3);
    EXPECT_EQ(app.selectedName(), QStringLiteral("Frankfurt"));
    EXPECT_EQ(app.selectedFlag(), QStringLiteral("de"));

    // Counts the changes to the stored data from here on, after the test has stored its own.
    QSignalSpy data(app.repository(), &ProfileRepository::dataChanged);
    app.select(QStringLiteral("a"));
    EXPECT_EQ(data.size(), 0) << "the same server again saves nothing";
    app.select(QStringLiteral("c"));
    EXPECT_EQ(app.selectedId(), QStringLiteral("c"));
    // The name "Mine" has no flag emoji, so the code is empty and no flag is left over from the
    // server selected before.
    EXPECT_EQ(app.selectedFlag(), QString());
}

// The return value tells whether the link was taken, not whether it led to anything: the encrypted
// happ link is taken and ends in a message. Web addresses and plain text are refused and left to
// the caller.
TEST_F(ControllerTest, LinksOfOurOwnScheme)
{
    AppController &app = controller();
    QSignalSpy show(&app, &AppController::showRequested);
    EXPECT_FALSE(app.handleDeepLink(QStringLiteral("https://example.com/")));
    EXPECT_FALSE(app.handleDeepLink(QStringLiteral("just text")));
    EXPECT_TRUE(app.handleDeepLink(QStringLiteral("tavrine://open")));
    EXPECT_TRUE(app.handleDeepLink(QStringLiteral("tavrine://scan")));
    EXPECT_EQ(show.size(), 2);
    EXPECT_TRUE(app.handleDeepLink(QStringLiteral("happ://crypt4/abc")));
    EXPECT_EQ(app.message(), QStringLiteral("Encrypted Happ links can only be opened by Happ itself"));

    QSignalSpy reset(&app, &AppController::subscriptionResetRequested);
    EXPECT_TRUE(app.handleDeepLink(QStringLiteral("tavrine://add/https://example.com/sub?reset-app=1")));
    ASSERT_EQ(reset.size(), 1);
    // The reset mark is cut from the address before it is handed on, so the subscription is known
    // by its plain address.
    EXPECT_EQ(reset[0][0].toString(), QStringLiteral("https://example.com/sub"));

    EXPECT_TRUE(app.handleDeepLink(
        QStringLiteral("tavrine://add/vless://00000000-0000-4000-8000-000000000001@127.0.0.1:9?type=tcp#Added")));
    // The server is added after the call has returned, so its arrival is awaited before the
    // message is checked.
    ASSERT_TRUE(test::waitFor([&] { return app.repository()->storedData().profiles.size() == 1; }));
    EXPECT_EQ(app.message(), QStringLiteral("Servers added: 1"));
}

// Checks the lines that a report carries about this installation, and the text made when the
// program itself uses too much CPU. Both are read by line, so moving a line breaks the checks by
// index.
TEST_F(ControllerTest, SummaryAndCpuReport)
{
    AppController &app = controller();
    Subscription blank = subscription(QStringLiteral("s1"), QStringLiteral("Provider"));
    // A custom name of spaces alone counts as none, and the report falls back to the
    // subscription's own name, Provider.
    blank.customName = QStringLiteral("   ");
    Subscription named = subscription(QStringLiteral("s2"), QStringLiteral("Other"));
    named.customName = QStringLiteral("Mine");
    // Built in local time and printed in local time, so the expected 03:04 holds in whatever time
    // zone the test runs.
    named.updatedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4)).toMSecsSinceEpoch();
    store({blank, named},
          {server(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("s1")),
           server(QStringLiteral("b"), QStringLiteral("B"))},
          QStringLiteral("a"));
    const QStringList summary = app.reportSummary().split(QLatin1Char('\n'));
    EXPECT_TRUE(summary[0].startsWith(QLatin1String("Tavrine 2.7.21, Xray ")));
    EXPECT_TRUE(summary.contains(QStringLiteral("Subscriptions: 2, servers: 2")));
    EXPECT_TRUE(summary.contains(QStringLiteral("  - Provider: 1 servers, updated never")));
    EXPECT_TRUE(summary.contains(QStringLiteral("  - Mine: 0 servers, updated 02.01.2026 03:04")));
    EXPECT_TRUE(summary.contains(QStringLiteral("Routing profile: none, excluded routes: 0")));
    EXPECT_TRUE(app.reportSummary().endsWith(QLatin1Char('\n')));

    const QStringList cpu = app.appCpuReport(0.5).split(QLatin1Char('\n'));
    EXPECT_EQ(cpu[0], QStringLiteral("high CPU in Tavrine"));
    // The 0.5 is printed with two decimals, and the number of cores is asked from the machine the
    // test runs on.
    EXPECT_EQ(cpu[1], QStringLiteral("Tavrine used 0.50 cores (of %1) for a minute").arg(QThread::idealThreadCount()));
    EXPECT_EQ(cpu[3], QStringLiteral("visible windows: none (tray only)"));
    // The list's rows: two group headers with one server, and the manual group with one.
    EXPECT_TRUE(cpu[5].startsWith(QLatin1String("connection disconnected, mode TUN, servers 5, running 0 min")));
}

// Reads a made-up folder laid out like /proc: a folder per process with an exe link and an environ
// file. Processes of the same file become one record, and one of them with a display is enough to
// mark it as an app.
TEST(RunningProcesses, ListedOncePerExecutableFromProc)
{
    QTemporaryDir proc;
    struct Entry {
        QString pid;
        QString exe; // empty: no readable link
        QByteArray environ;
    };
    // The lengths are given because environ separates its variables with zero bytes, where a plain
    // string would end: "HOME=/h" and "DISPLAY=:0" are 7 and 10 bytes, 19 with their two zeros.
    // The entries missing from the result are the AppImage mount in /tmp, the process without a
    // link, number 42 and the folder that isn't a number.
    const Entry entries[] = {
        {QStringLiteral("100"), QStringLiteral("/usr/bin/firefox"), QByteArray("HOME=/h\0DISPLAY=:0\0", 19)},
        {QStringLiteral("101"), QStringLiteral("/usr/bin/firefox"), QByteArray("HOME=/h\0", 8)},
        // Another file: letter case counts in a path.
        {QStringLiteral("102"), QStringLiteral("/usr/bin/Firefox"), QByteArray()},
        // Updated while it runs, beside its next start: one program, picked
        // by the path it runs from now.
        {QStringLiteral("200"), QStringLiteral("/usr/lib/gone (deleted)"), QByteArray()},
        {QStringLiteral("201"), QStringLiteral("/usr/lib/gone"), QByteArray("DISPLAY=:1", 10)},
        {QStringLiteral("210"), QStringLiteral("/opt/old (deleted)"), QByteArray()},
        {QStringLiteral("300"), QStringLiteral("/tmp/.mount_abc/AppRun"), QByteArray("WAYLAND_DISPLAY=w\0", 18)},
        {QStringLiteral("400"), QString(), QByteArray()},
        {QStringLiteral("500"), QStringLiteral("/usr/bin/zsh"), QByteArray("XDG_DISPLAY=1", 13)},
        {QStringLiteral("42"), QStringLiteral("/usr/bin/me"), QByteArray()},
        {QStringLiteral("self"), QStringLiteral("/usr/bin/self"), QByteArray()},
    };
    for (const Entry &e : entries) {
        QDir().mkpath(proc.filePath(e.pid));
        // The link's target needn't exist. The path is taken from the text of the link, which is
        // also where " (deleted)" is found and cut off.
        if (!e.exe.isEmpty())
            QFile::link(e.exe, proc.filePath(e.pid + QStringLiteral("/exe")));
        if (!e.environ.isEmpty())
            writeFile(proc.filePath(e.pid + QStringLiteral("/environ")), e.environ);
    }
    // The second argument is the caller's own process id, which is left out of the list.
    const QVariantList list = AppController::runningProcessesIn(proc.path(), 42);
    QStringList seen;
    for (const QVariant &record : list) {
        const QVariantMap map = record.toMap();
        // Each record becomes one line, such as "zsh|/usr/bin/zsh|app", so a mismatch prints as
        // readable text.
        seen << map.value(QStringLiteral("name")).toString() + QLatin1Char('|')
                + map.value(QStringLiteral("path")).toString() + QLatin1Char('|')
                + (map.value(QStringLiteral("app")).toBool() ? QStringLiteral("app") : QStringLiteral("-"));
    }
    // By name ignoring case; equal names in the order of their paths.
    EXPECT_EQ(seen, (QStringList {QStringLiteral("Firefox|/usr/bin/Firefox|-"),
                                  QStringLiteral("firefox|/usr/bin/firefox|app"), // one of its processes has a display
                                  QStringLiteral("gone|/usr/lib/gone|app"), QStringLiteral("old|/opt/old|-"),
                                  QStringLiteral("zsh|/usr/bin/zsh|app")})) // any variable ending in DISPLAY counts
        << seen.join(QLatin1Char(',')).toStdString();
}

// The suffix of the file name chooses the picture format. An unknown suffix or a missing window
// leaves no file behind, not even an empty one.
TEST_F(ControllerTest, WindowPictureBySuffix)
{
    AppController &app = controller();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 64; height: 48; visible: true; color: \"#FF0000\" }", QUrl());
    // The caller owns what create() returns. Declared after the engine, the window is destroyed
    // before the engine it runs on.
    std::unique_ptr<QObject> object(component.create());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // A window that isn't on screen yet may have nothing drawn to grab, so the test waits until it
    // is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTemporaryDir out;
    app.grabWindow(window, out.filePath(QStringLiteral("shot.png")));
    const QImage shot(out.filePath(QStringLiteral("shot.png")));
    ASSERT_FALSE(shot.isNull());
    // The picture has the window's own size, which holds at a display scale of 1.
    EXPECT_EQ(shot.size(), QSize(64, 48));
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(0xFF, 0, 0));
    app.grabWindow(window, out.filePath(QStringLiteral("shot.notanimage")));
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("shot.notanimage"))));
    app.grabWindow(nullptr, out.filePath(QStringLiteral("none.png")));
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("none.png"))));
}
