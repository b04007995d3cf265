// The controller's reactions to the real updater, whose update folder is a
// loopback HTTPS server: the installation it starts by itself, the gate it
// keeps in the settings and enforces on a running connection (carried by a
// real child tavrine-core), and the quit for the restart.
#include "ControllerFixture.h"

#include "LoopbackPorts.h"
#include "Prerequisite.h"
#include "UpdateSite.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString AppImageFile = QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage");

QString realCore()
{
    return binaryDir() + QStringLiteral("/native/libcore/cmd/tavrine-core/tavrine-core");
}

class ControllerUpdatesTest : public ControllerFixture {
protected:
    void prepare(AppController &c) override
    {
        Updater &u = *c.updater();
        u.host = site.host();
        // A copy that is not the installed one: even a verified file is
        // never put anywhere.
        u.platform.packageKind = [this] { return packageKind; };
        u.platform.gameMode = [this] { return gameMode; };
        u.platform.isPackaged = [] { return false; };
        u.platform.installedAppImage = [this] { return m_data.file(QStringLiteral("Tavrine.AppImage")); };
    }

    // update.json of the folder, with a file whose digest is `digest`
    // (empty: its own).
    void publish(QJsonObject manifest, const QByteArray &file = "new program", const QString &digest = QString())
    {
        manifest.insert(QStringLiteral("file"), QStringLiteral("Tavrine-2.8.0.AppImage"));
        manifest.insert(QStringLiteral("sha256"), digest.isEmpty() ? sha256Hex(file) : digest);
        manifest.insert(QStringLiteral("size"), file.size());
        site.files.insert(QStringLiteral("/updates/linux/update.json"), HttpAnswer {200, json(manifest)});
        site.files.insert(AppImageFile, HttpAnswer {200, file});
    }

    // Checks, and waits until neither the check nor a download it started
    // runs any more.
    void checkAndSettle(AppController &c)
    {
        c.updater()->check();
        ASSERT_TRUE(waitFor(
            [&] {
            const QString state = c.updater()->state();
            return state != QLatin1String("checking") && state != QLatin1String("downloading");
            },
            20000))
            << c.updater()->state().toStdString();
    }

    QString storedGate() { return controller().settings()->text(SettingsKey::UpdateGate); }

    void connectThroughRealCore(AppController &c)
    {
        c.core()->setExecutable(realCore(), QFileInfo(realCore()).path());
        c.settings()->set(SettingsKey::DesktopTunnelMode, QStringLiteral("PROXY_ONLY"));
        c.settings()->set(SettingsKey::LocalSocksPort, freePort());
        c.settings()->set(SettingsKey::LocalHttpPort, freePort());
        c.connection()->enableSystemProxy = [](int, bool, const QString &) { return false; };
        store({}, {handServer(QStringLiteral("h"), QStringLiteral("Loopback"))}, QStringLiteral("h"));
        c.connection()->connectSelected();
        ASSERT_TRUE(waitFor([&] { return c.connection()->state() == ConnectionManager::Connected; }, 20000))
            << c.connection()->error().toStdString();
    }

    UpdateSite site;
    // An AppImage by default, which installs by itself.
    QString packageKind;
    bool gameMode = false;
};

TEST_F(ControllerUpdatesTest, ANewerVersionIsInstalledByItselfOnlyWhereThatIsAllowed)
{
    const struct {
        const char *name;
        bool testMode;
        const char *packageKind;
        bool gameMode;
        bool installs;
    } cases[] = {
        {"AppImage", false, "", false, true},
        {"package in Game Mode", false, "deb", true, false},
        {"self-test", true, "", false, false},
    };
    // A wrong digest: a started installation fails once downloaded.
    publish({{"version", "2.8.0"}}, "new program", QString(64, QLatin1Char('0')));
    for (const auto &c : cases) {
        packageKind = QString::fromLatin1(c.packageKind);
        gameMode = c.gameMode;
        m_controller.reset();
        AppController &app = controller();
        app.setTestMode(c.testMode);
        const int before = site.requestsFor(AppImageFile);
        checkAndSettle(app);

        EXPECT_EQ(site.requestsFor(AppImageFile) - before, c.installs ? 1 : 0) << c.name;
        if (c.installs) {
            EXPECT_EQ(app.updater()->state(), QStringLiteral("failed")) << c.name;
            EXPECT_EQ(app.updater()->error(), QStringLiteral("checksum mismatch")) << c.name;
        } else {
            EXPECT_EQ(app.updater()->state(), QStringLiteral("available")) << c.name;
        }
    }
}

TEST_F(ControllerUpdatesTest, TheGateIsStoredByEachCheckThatReadAManifest)
{
    // A package in Game Mode: the newer version waits for the user.
    packageKind = QStringLiteral("rpm");
    gameMode = true;
    const struct {
        const char *name;
        QJsonObject manifest; // empty: no update.json at all
        QString stored;
    } steps[] = {
        {"newer version, this one too old",
         {{"version", "2.8.0"}, {"min_version", "2.7.30"}},
         QStringLiteral("required@2.7.21")},
        {"a failed check leaves it", {}, QStringLiteral("required@2.7.21")},
        {"nothing newer, this one blocked",
         {{"version", "2.7.21"}, {"blocked", QJsonArray {"2.7.21"}}},
         QStringLiteral("blocked@2.7.21")},
        {"no gate clears it", {{"version", "2.7.21"}}, QString()},
    };
    for (const auto &step : steps) {
        if (step.manifest.isEmpty())
            site.files.remove(QStringLiteral("/updates/linux/update.json"));
        else
            publish(step.manifest);
        checkAndSettle(controller());
        EXPECT_EQ(storedGate(), step.stored) << step.name;
        // The next run starts with the gate the check left.
        m_controller.reset();
        EXPECT_EQ(controller().updater()->gate(), step.stored.section(QLatin1Char('@'), 0, 0)) << step.name;
    }
}

// A gate that comes with a newer version the controller downloads at once
// waits for that download: it replaces this version when it succeeds, and
// only its failure leaves this version running under the gate.
TEST_F(ControllerUpdatesTest, AGateWaitsForTheDownloadItsCheckStarted)
{
    AppController &app = controller();
    QStringList seen; // each change of the updater, with the stored gate after the controller's reaction
    QObject::connect(app.updater(), &Updater::changed, [&] {
        const QString entry = app.updater()->state() + QLatin1Char(' ') + storedGate();
        if (seen.isEmpty() || seen.constLast() != entry)
            seen << entry;
    });
    publish({{"version", "2.8.0"}, {"min_version", "2.8.0"}}, "new program", QString(64, QLatin1Char('0')));
    checkAndSettle(app);
    EXPECT_EQ(seen,
              (QStringList {QStringLiteral("checking "), QStringLiteral("downloading "),
                            QStringLiteral("failed required@2.7.21")}));
}

TEST_F(ControllerUpdatesTest, AGateTakesARunningConnectionDown)
{
    TAVRINE_REQUIRE(QFileInfo::exists(realCore()), "tavrine-core built in this tree");
    const struct {
        const char *name;
        QJsonObject manifest;
        QString digest; // of the file; empty: the right one
        bool disconnects;
    } cases[] = {
        {"blocked, nothing newer", {{"version", "2.7.21"}, {"blocked", QJsonArray {"2.7.21"}}}, QString(), true},
        {"no gate", {{"version", "2.7.21"}, {"min_version", "2.7.0"}}, QString(), false},
        // The download it starts fails: this version stays, and the gate holds.
        {"too old, its download fails",
         {{"version", "2.8.0"}, {"min_version", "2.8.0"}},
         QString(64, QLatin1Char('0')),
         true},
    };
    for (const auto &c : cases) {
        if (m_controller)
            m_controller->settings()->set(SettingsKey::UpdateGate, QString()); // the last case's gate
        m_controller.reset();
        AppController &app = controller();
        connectThroughRealCore(app);
        QList<int> states;
        QObject::connect(app.updater(), &Updater::changed, [&] {
            if (app.updater()->state() == QLatin1String("downloading"))
                states << int(app.connection()->state());
        });
        publish(c.manifest, "new program", c.digest);
        checkAndSettle(app);

        if (c.disconnects) {
            EXPECT_TRUE(waitFor([&] { return app.connection()->state() == ConnectionManager::Disconnected; }))
                << c.name;
        } else {
            settleFor(300);
            EXPECT_EQ(app.connection()->state(), ConnectionManager::Connected) << c.name;
        }
        for (int state : std::as_const(states))
            EXPECT_EQ(state, int(ConnectionManager::Connected)) << c.name << ": taken down while downloading";
        app.connection()->disconnectNow();
        ASSERT_TRUE(waitFor([&] { return app.connection()->state() == ConnectionManager::Disconnected; }));
    }
}

TEST_F(ControllerUpdatesTest, AnInstalledUpdateQuitsAndRemembersTheConnection)
{
    TAVRINE_REQUIRE(QFileInfo::exists(realCore()), "tavrine-core built in this tree");
    const QString installed = m_data.file(QStringLiteral("Tavrine.AppImage"));
    for (const bool connected : {true, false}) {
        m_controller.reset();
        AppController &app = controller();
        ASSERT_TRUE(writeFile(installed, "old program"));
        app.updater()->platform.isPackaged = [] { return true; };
        // Headless: the restart starts nothing, it only asks to quit.
        app.updater()->setHeadless(true);
        app.settings()->set(SettingsKey::ResumeAfterUpdate, !connected);
        if (connected)
            connectThroughRealCore(app);
        QSignalSpy quit(&app, &AppController::quitRequested);
        publish({{"version", "2.8.0"}});
        app.updater()->check();

        ASSERT_TRUE(quit.wait(20000)) << app.updater()->error().toStdString();
        EXPECT_EQ(readFile(installed), "new program");
        EXPECT_EQ(app.settings()->flag(SettingsKey::ResumeAfterUpdate), connected);
        app.connection()->disconnectNow();
        ASSERT_TRUE(waitFor([&] { return app.connection()->state() == ConnectionManager::Disconnected; }));
    }
}

} // namespace
