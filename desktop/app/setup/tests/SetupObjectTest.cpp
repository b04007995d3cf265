// The Setup object around its jobs: what it reads at construction (and
// never writes back), its option flags, its exit codes, the start of the
// installed program with a clean environment, and the check for that
// program's window.
#include "SetupFixture.h"

#include "settings/Settings.h"
#include "setup/SetupTools.h"
#include "settings/SettingsKeys.h"
#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Drives Setup objects built by the fixture's makeSetup() against a private folder tree, then
// compares their getters, signals, exit codes and files on disk with tables of expected values.
// Many tests loop over cases inside one fixture, so files and environment changes from one round
// are still there in the next unless the loop clears them. Starts of the installed program are
// observed indirectly: a reporting program stands at the installed path and leaves its environment
// and working folder in files beside itself, which the tests read back.
const char *const AppImageVariables[] = {"APPIMAGE",         "APPDIR",          "ARGV0",
                                         "OWD",              "LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
                                         "QML_IMPORT_PATH",  "QML2_IMPORT_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};

} // namespace

// Adds the two ends of a launch check to the shared fixture: one helper plants a program that
// reports on itself, the other reads what it reported. A test must plant the program before
// launching, or let an install copy it into place.
class SetupObjectTest : public SetupTest {
protected:
    void installedProgramReports()
    {
        // An ASSERT in a helper returns from the helper alone, so a failed write marks the test as
        // failed but its body still goes on to launch.
        ASSERT_TRUE(writeFile(installed(), reportingProgram()));
        QFile::setPermissions(installed(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString launchedEnvironment() const { return reportedEnvironment(installed()); }
};

TEST_F(SetupObjectTest, ArgumentsChooseTheMode)
{
    // The first argument list is the plain window mode. --verysilent implies silent, while
    // --silent leaves verySilent off. The last row pins case sensitivity: --VERYSILENT isn't
    // recognized, so silent there comes from --silent alone and verySilent stays false.
    const struct {
        QStringList args;
        bool silent;
        bool verySilent;
        bool uninstalling;
    } cases[] = {
        {{"--setup"}, false, false, false},
        {{"--setup", "--verysilent"}, true, true, false},
        {{"--setup", "--silent", "--uninstall"}, true, false, true},
        {{"--setup", "--VERYSILENT", "--ready", "--silent"}, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        auto setup = makeSetup(c.args);
        EXPECT_EQ(setup->silent(), c.silent);
        EXPECT_EQ(setup->verySilent(), c.verySilent);
        EXPECT_EQ(setup->uninstalling(), c.uninstalling);
        EXPECT_EQ(setup->state(), QStringLiteral("welcome"));
        EXPECT_EQ(setup->version(), QStringLiteral("2.7.21"));
        EXPECT_EQ(setup->installDir(), at(QStringLiteral("share/Tavrine")));
    }
}

TEST_F(SetupObjectTest, AnUpdateReadsTheInstalledVersionAndKeepsTheShortcutChoices)
{
    // Each row makes the two shortcut files differ from a fixed default, so a constructor that
    // ignored the disk would fail at least one row. The version text is trimmed: " 2.7.20\n" must
    // read as "2.7.20". An installed AppImage without a version file reads as "?", not as empty.
    const struct {
        const char *what;
        QByteArray version; // null: no version file
        bool shortcut;
        bool entry;
        QString installedVersion;
    } cases[] = {
        {"menu entry only", " 2.7.20\n", false, true, "2.7.20"},
        {"desktop shortcut only", "2.6.0", true, false, "2.6.0"},
        {"no version file", QByteArray(), true, true, "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(installed(), "appimage"));
        // The version file of the round before would otherwise still be there and hide the "?"
        // case. The shortcut and the menu entry are cleared below for the same reason.
        QFile::remove(at(QStringLiteral("share/Tavrine/version")));
        if (!c.version.isNull())
            writeFile(at(QStringLiteral("share/Tavrine/version")), c.version);
        QFile::remove(shortcut());
        QFile::remove(entry());
        if (c.shortcut)
            writeFile(shortcut(), "x");
        if (c.entry)
            writeFile(entry(), "x");
        auto setup = makeSetup();
        EXPECT_EQ(setup->installedVersion(), c.installedVersion);
        EXPECT_EQ(setup->desktopShortcut(), c.shortcut);
        EXPECT_EQ(setup->startMenuShortcut(), c.entry);
    }
    // The last round left no version file either, so the AppImage is the one thing that changes
    // here: with it the version read "?", without it the version is empty. An empty version
    // therefore means that nothing is installed.
    QFile::remove(installed());
    EXPECT_TRUE(makeSetup()->installedVersion().isEmpty()) << "a fresh install";
}

TEST_F(SetupObjectTest, TheUsersSettingsAreReadButNeverWritten)
{
    // An old file that the settings map would migrate and save.
    const QByteArray old = QJsonDocument(QJsonObject {{SettingsKey::Language, "ENGLISH"},
                                                      {SettingsKey::Theme, "DARK"},
                                                      {SettingsKey::ThemeColors, R"({"seed":"#ff0000"})"},
                                                      {SettingsKey::PingMode, "DOUBLE"}})
                               .toJson();
    ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/settings.json"), old));
    // Starts from the opposite language, so that russian() turning false can only come from the
    // ENGLISH in the file. The theme is the counterpart: DARK is in the file, yet the installer's
    // own settings must say SYSTEM.
    Lang::setRussian(true);
    auto setup = makeSetup();
    EXPECT_FALSE(Lang::russian()) << "the user's language";
    EXPECT_EQ(setup->settings()->text(SettingsKey::Theme), QStringLiteral("SYSTEM"));
    EXPECT_TRUE(setup->settings()->text(SettingsKey::ThemeColors).isEmpty());
    // A save could come from the destructor or from a queued event, so both get their chance
    // before the file is compared byte for byte with what was written.
    setup.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(readFile(dataDir() + QStringLiteral("/settings.json")), old);
}

TEST_F(SetupObjectTest, OptionFlagsAnnounceOnlyChanges)
{
    auto setup = makeSetup();
    QSignalSpy changed(setup.get(), &tavrine::Setup::optionsChanged);
    // Pairs of member pointers let one loop check all four flags by the same rule. They share a
    // single signal, which is why the spy is cleared before each flag.
    const struct {
        const char *what;
        void (tavrine::Setup::*set)(bool);
        bool (tavrine::Setup::*get)() const;
    } flags[] = {
        {"desktopShortcut", &tavrine::Setup::setDesktopShortcut, &tavrine::Setup::desktopShortcut},
        {"startMenuShortcut", &tavrine::Setup::setStartMenuShortcut, &tavrine::Setup::startMenuShortcut},
        {"resetSettings", &tavrine::Setup::setResetSettings, &tavrine::Setup::resetSettings},
        {"removeData", &tavrine::Setup::setRemoveData, &tavrine::Setup::removeData},
    };
    for (const auto &f : flags) {
        SCOPED_TRACE(f.what);
        changed.clear();
        // Starts from the current value instead of assuming a default: setting it again must be
        // silent, setting its opposite must signal exactly once.
        const bool now = (setup.get()->*f.get)();
        (setup.get()->*f.set)(now);
        EXPECT_EQ(changed.size(), 0);
        (setup.get()->*f.set)(!now);
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ((setup.get()->*f.get)(), !now);
    }
}

TEST_F(SetupObjectTest, QuitEndsWithOneOnlyAfterAFailure)
{
    // The failing case has to stay last: it unsets APPIMAGE for the process, and nothing in the
    // loop puts it back for a later round.
    const struct {
        const char *what;
        bool fail;
        int code;
    } cases[] = {{"welcome", false, 0}, {"done", false, 0}, {"failed", true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fail)
            qunsetenv("APPIMAGE");
        auto setup = makeSetup();
        if (QString::fromLatin1(c.what) != QLatin1String("welcome")) {
            RunRecord record(*setup);
            ASSERT_TRUE(record.run());
        }
        // quit() has an effect only while an event loop runs, so it is queued with a zero timer
        // and fires once exec() has started. Called directly before exec(), it would be lost and
        // the test would hang.
        QTimer::singleShot(0, setup.get(), &tavrine::Setup::quit);
        EXPECT_EQ(QCoreApplication::exec(), c.code);
    }
}

TEST_F(SetupObjectTest, AQuietRunAnswersItsExitCodeAndLaunchesOnlyAfterAnInstall)
{
    // Success: installed, then started.
    auto setup = makeSetup({QStringLiteral("--verysilent")});
    // The reporting program is written to the download, not to the installed path. A report beside
    // the installed path therefore proves both steps: the file was copied and the copy was
    // started.
    ASSERT_TRUE(writeFile(at(QStringLiteral("Downloads/Tavrine.AppImage")), reportingProgram()));
    EXPECT_EQ(setup->runQuietly(), 0);
    EXPECT_FALSE(launchedEnvironment().isEmpty()) << "the installed copy was started";
    EXPECT_EQ(setup->state(), QStringLiteral("welcome")) << "a quiet run leaves the state alone";

    // A quiet removal removes and starts nothing.
    QFile::remove(installed() + QStringLiteral(".env"));
    setup = makeSetup({QStringLiteral("--verysilent"), QStringLiteral("--uninstall")});
    EXPECT_EQ(setup->runQuietly(), 0);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("share/Tavrine"))));
    // A start is asynchronous, so a wrongly launched program gets 300 ms to write its report
    // before its absence counts.
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(installed() + QStringLiteral(".env")));

    // With no APPIMAGE the quiet install fails, and the failure shows as the return value 1.
    qunsetenv("APPIMAGE");
    EXPECT_EQ(makeSetup({QStringLiteral("--verysilent")})->runQuietly(), 1);
}

TEST_F(SetupObjectTest, TheInstalledProgramStartsWithoutTheAppImagesVariables)
{
    installedProgramReports();
    std::vector<std::unique_ptr<EnvOverride>> set;
    // Every listed variable gets a recognizable stale value first; otherwise one that was simply
    // unset in the test's environment would pass unnoticed.
    for (const char *name : AppImageVariables)
        set.push_back(std::make_unique<EnvOverride>(name, QByteArray("/mnt/.mount_old")));
    makeSetup()->launch();
    const QString environment = launchedEnvironment();
    // An empty report would satisfy all the "not contained" checks below, so it has to stop the
    // test here.
    ASSERT_FALSE(environment.isEmpty());
    // A name counts only at the start of the text or right after a newline. A bare search for
    // "APPDIR=" would also hit a longer name that ends the same way, such as "MYAPPDIR=".
    for (const char *name : AppImageVariables)
        EXPECT_FALSE(environment.contains(QLatin1Char('\n') + QLatin1String(name) + QLatin1Char('='))
                     || environment.startsWith(QLatin1String(name) + QLatin1Char('=')))
            << name << " in " << environment.toStdString();
    // The environment is filtered, not emptied: USER must still get through, and the program
    // starts in the home folder.
    EXPECT_TRUE(environment.contains(QStringLiteral("USER=tavrine-setup-test-")));
    EXPECT_EQ(readFile(installed() + QStringLiteral(".pwd")).trimmed(), QFile::encodeName(at(QStringLiteral("home"))));
}

TEST_F(SetupObjectTest, TheProgramsWindowCountsOnceItsListenerAnswers)
{
    auto setup = makeSetup();
    QElapsedTimer clock;
    clock.start();
    // With nobody listening the answer must be false and must come in under a second. The same
    // object is then asked with a listener and after its close, so an answer remembered from an
    // earlier call would fail.
    EXPECT_FALSE(setup->appWindowShown());
    EXPECT_LT(clock.elapsed(), 1000) << "a short wait, not the channel's second";

    SingleInstance running;
    ASSERT_TRUE(running.listen());
    EXPECT_TRUE(setup->appWindowShown());
    running.close();
    EXPECT_FALSE(setup->appWindowShown());
}

TEST_F(SetupObjectTest, ToolRunsAnswerTheirExitCodeAndNeverLeaveAProgramBehind)
{
    const QString pidFile = at(QStringLiteral("tool.pid"));
    // Codes of 0 and above are the tool's own; a crash, a missing program and a time-out all give
    // -1. The first row also shows that both streams land in one text without the final newline:
    // "out\nerr". In the time-out row, exec keeps the shell's process id, so the number written by
    // echo $$ is that of the sleep itself.
    const struct {
        const char *what;
        QString program;
        QStringList arguments;
        int timeoutMs;
        int code;
        QString output;
    } cases[] = {
        {"exit code and merged output", QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}, 5000, 3, QStringLiteral("out\nerr")},
        {"success", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("true")}, 5000, 0, QString()},
        {"crash", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")}, 5000, -1, QString()},
        {"no such program", QStringLiteral("no-such-tool"), {}, 5000, -1, QString()},
        // Still running at the time-out: ended, and a failure, not the 0
        // its process object reads meanwhile.
        {"time-out", QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("echo $$ > %1; exec /bin/sleep 30").arg(pidFile)}, 500, -1, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString output;
        EXPECT_EQ(run(c.program, c.arguments, &output, c.timeoutMs), c.code);
        // On -1 the output isn't part of the contract, so the rows with that code leave it
        // unchecked.
        if (c.code >= 0) {
            EXPECT_EQ(output, c.output);
        }
    }
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    // Text that is no number converts to 0. This check keeps the next one from passing on a
    // process id that was never recorded.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(alive(pid)) << "the timed-out program was ended";
}
