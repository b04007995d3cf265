// The removing job: what it removes, what it leaves (the data folder unless
// asked, the targets of linked folders), the service's removal by the real
// user, and a removal that leaves the service behind.
#include "SetupFixture.h"

#include <sys/mount.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString Closing = QStringLiteral("0.05 Closing Tavrine…");
const QString Service = QStringLiteral("0.15 Removing the Tavrine service…");
const QString Shortcuts = QStringLiteral("0.45 Removing shortcuts…");
const QString Files = QStringLiteral("0.70 Removing files…");
const QString Data = QStringLiteral("0.90 Removing subscriptions and settings…");

} // namespace

// Holds the starting point and the common end check of the removals. installed_() can be called
// again in each round to restore what the last removal took; expectDesktopClean() belongs after a
// run that had an install to remove.
class SetupRemovalTest : public SetupTest {
protected:
    // What an install leaves, and the user's data.
    void installed_()
    {
        // The service isn't part of this set: a test that needs one calls serviceInstalled() as
        // well. The data file stands for what a removal must keep unless it is told otherwise.
        ASSERT_TRUE(writeFile(installed(), "appimage"));
        ASSERT_TRUE(writeFile(installDirPath() + QStringLiteral("/version"), "2.7.20"));
        ASSERT_TRUE(writeFile(entry(), "entry"));
        ASSERT_TRUE(writeFile(shortcut(), "shortcut"));
        ASSERT_TRUE(writeFile(WindowsSystem::iconPath(), "icon"));
        ASSERT_TRUE(writeFile(WindowsSystem::autostartPath(), "entry at login"));
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/profiles.json"), "{}"));
    }
    QString installDirPath() const { return at(QStringLiteral("share/Tavrine")); }
    // Off PATH until the case's end.
    void withoutPkexec() { QFile::rename(bin(QStringLiteral("pkexec")), bin(QStringLiteral("pkexec.off"))); }
    // Also demands exactly one refresh of the desktop database. The log is cumulative, so a loop
    // that calls this must delete the "calls" file between rounds, or the second round would find
    // two entries.
    void expectDesktopClean()
    {
        for (const QString &path : {installDirPath(), entry(), shortcut(), WindowsSystem::iconPath(),
                                    WindowsSystem::autostartPath()}) {
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        }
        EXPECT_EQ(calls(QStringLiteral("update-desktop-database")),
                  QStringList {at(QStringLiteral("share/applications"))});
    }
};

TEST_F(SetupRemovalTest, RemovalRunsReportTheirStepsAndLeaveNothingOfTheProgram)
{
    // Lines with "=" are states, the others are progress and text. The service step appears only
    // where a service exists, and the data step only when asked for. The 0.99 line repeats the
    // text of whichever step came last, so it reads "Removing files…" in two rows and "Removing
    // subscriptions and settings…" in the third.
    const struct {
        const char *what;
        bool service;
        bool removeData;
        QStringList steps;
    } cases[] = {
        {"with the service", true, false,
         {"= installing", "0.00 Getting ready…", Closing, Service, Shortcuts, Files, "0.99 Removing files…",
          "1.00 Done", "= done"}},
        {"without a service", false, false,
         {"= installing", "0.00 Getting ready…", Closing, Shortcuts, Files, "0.99 Removing files…", "1.00 Done",
          "= done"}},
        {"with the data", false, true,
         {"= installing", "0.00 Getting ready…", Closing, Shortcuts, Files, Data,
          "0.99 Removing subscriptions and settings…", "1.00 Done", "= done"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Rounds share one folder tree. A kept log would add the first round's calls to the
        // second's, and etc is emptied so that the case without a service doesn't find the one set
        // up before it.
        QFile::remove(bin(QStringLiteral("calls")));
        QDir(at(QStringLiteral("etc"))).removeRecursively();
        installed_();
        if (c.service)
            serviceInstalled("installed core");
        auto setup = makeSetup({QStringLiteral("--uninstall")});
        setup->setRemoveData(c.removeData);
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(record.steps(), c.steps);
        expectDesktopClean();
        // The core is asked to uninstall itself through pkexec, once and with its full path.
        // Without a service pkexec must not be called at all, so the user sees no needless
        // password prompt.
        EXPECT_EQ(calls(QStringLiteral("pkexec")),
                  c.service ? QStringList {at(QStringLiteral("opt/tavrine-core")) + QStringLiteral(" -uninstall")}
                            : QStringList());
        EXPECT_EQ(QFile::exists(dataDir() + QStringLiteral("/profiles.json")), !c.removeData);
        EXPECT_TRUE(setup->notice().isEmpty());
    }
}

TEST_F(SetupRemovalTest, AServiceLeftBehindIsSaidInsteadOfAFarewell)
{
    const QString core = at(QStringLiteral("opt/tavrine-core"));
    // The rows also fix which reason wins when several apply. Exit code 126 from pkexec means a
    // dismissed prompt and 1 a failed removal, but Game Mode outranks the 126. A unit without a
    // usable program outranks a missing pkexec, since the terminal command offered for the latter
    // would have nothing to run.
    const struct {
        const char *what;
        std::function<void()> arrange;
        bool russian;
        bool gameMode;
        QString notice;
    } cases[] = {
        {"prompt dismissed", [this] { pkexecAnswers(126); }, false, false,
         QStringLiteral("The Tavrine service is still installed: no password given. Run the removal again.")},
        {"prompt dismissed, in Russian", [this] { pkexecAnswers(126); }, true, false,
         QStringLiteral("Служба Tavrine всё ещё установлена: пароль не введён. Запустите удаление ещё раз.")},
        {"the core's removal failed", [this] { pkexecAnswers(1); }, false, false,
         QStringLiteral("The Tavrine service is still installed: its removal failed. Run the removal again.")},
        {"the core's removal failed, in Russian", [this] { pkexecAnswers(1); }, true, false,
         QStringLiteral("Служба Tavrine всё ещё установлена: удалить её не удалось. Запустите удаление ещё раз.")},
        {"Game Mode, whatever pkexec answered", [this] { pkexecAnswers(126); }, false, true,
         QStringLiteral("The Tavrine service is still installed: Game Mode can't ask for a password. Remove it in "
                        "Desktop Mode.")},
        {"no pkexec", [this] { withoutPkexec(); }, false, false,
         QStringLiteral("The Tavrine service is still installed: there's no pkexec. Remove it in a terminal: sudo "
                        "\"%1\" -uninstall")
             .arg(core)},
        {"no pkexec, in Russian", [this] { withoutPkexec(); }, true, false,
         QStringLiteral("Служба Tavrine всё ещё установлена: нет pkexec. Удалите её в терминале: sudo \"%1\" -uninstall")
             .arg(core)},
        {"the unit names no program", [this] { writeFile(unitFile(), "[Service]\nType=simple\n"); }, false, false,
         QStringLiteral("The Tavrine service is still installed, but its program is gone: remove %1 as root.")
             .arg(unitFile())},
        {"the unit's program is missing, and pkexec too, in Russian",
         [this] {
             // Both obstacles at once: the notice must speak of the missing program and name the
             // unit file, not suggest sudo with a path that no longer exists.
             QFile::remove(at(QStringLiteral("opt/tavrine-core")));
             withoutPkexec();
         },
         true, false,
         QStringLiteral("Служба Tavrine всё ещё установлена, но её программы нет: удалите %1 от имени root.")
             .arg(unitFile())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        installed_();
        serviceInstalled("installed core");
        speak(c.russian);
        // Must come after serviceInstalled(), because some rows damage what that call has just set
        // up, by overwriting the unit or deleting the core.
        c.arrange();
        auto setup = makeSetup({QStringLiteral("--uninstall")});
        const bool gameMode = c.gameMode;
        // The hook is replaced before the run, so the answer comes from the table and not from the
        // machine the test runs on.
        setup->gameMode = [gameMode] { return gameMode; };
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        // A service that stays doesn't turn the removal into a failure: the state is "done", the
        // notice tells the rest, and the desktop check below still has to hold in full.
        EXPECT_EQ(setup->state(), QStringLiteral("done")) << "the rest was removed";
        EXPECT_EQ(setup->notice(), c.notice);
        expectDesktopClean();
        // Undoes the round: the log, the chosen pkexec answer and the renamed pkexec. In rounds
        // that left pkexec in place there is no pkexec.off, and the rename simply fails without
        // effect.
        QFile::remove(bin(QStringLiteral("calls")));
        QFile::remove(bin(QStringLiteral("pkexec.code")));
        QFile::rename(bin(QStringLiteral("pkexec.off")), bin(QStringLiteral("pkexec")));
    }
}

TEST_F(SetupRemovalTest, APackagedInstallIsLeftToThePackageManager)
{
    // The quiet row has no text because that branch compares the exit code alone.
    const struct {
        bool russian;
        bool quiet;
        QString error;
    } cases[] = {
        {false, false,
         QStringLiteral("Tavrine was installed as a system package: remove it with the package manager (sudo apt remove "
                        "tavrine)")},
        {true, false,
         QStringLiteral("Tavrine установлен пакетом системы: удалите его менеджером пакетов (sudo apt remove tavrine)")},
        {false, true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quiet ? "quiet" : c.russian ? "Russian" : "English");
        installed_();
        serviceInstalled("installed core");
        speak(c.russian);
        QStringList args {QStringLiteral("--uninstall")};
        if (c.quiet)
            args << Setup::QuietArg;
        auto setup = makeSetup(args);
        // Set after construction and before the run, so the package kind has to be looked at when
        // the job starts.
        setup->systemPackage = QStringLiteral("deb");
        // Asks for the most thorough removal on purpose: the refusal has to come before any step,
        // so even the data file must survive.
        setup->setRemoveData(true);
        if (c.quiet) {
            EXPECT_EQ(setup->runQuietly(), 1);
        } else {
            RunRecord record(*setup);
            ASSERT_TRUE(record.run());
            EXPECT_EQ(setup->state(), QStringLiteral("failed"));
            EXPECT_EQ(setup->error(), c.error);
        }
        // The log isn't cleared in this loop, so a pkexec call from any earlier round would show
        // up here too.
        EXPECT_TRUE(calls(QStringLiteral("pkexec")).isEmpty()) << "the service is the package's";
        for (const QString &path : {installed(), entry(), unitFile(), dataDir() + QStringLiteral("/profiles.json")})
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
}

TEST_F(SetupRemovalTest, LinkedFoldersAreNeverFollowedAndALinkedInstallFolderIsNamed)
{
    const struct {
        bool russian;
        QString error;
    } cases[] = {
        {false, QStringLiteral("The install folder %1 is a symbolic link, left as it is: remove it and its files by "
                               "hand")},
        {true, QStringLiteral("Папка установки %1 — символическая ссылка, она оставлена как есть: удалите её и её "
                              "файлы вручную")},
    };
    // The real folders behind both links. They lie outside the install and data folders, so a
    // change in here means that the removal went through a link.
    const QString elsewhere = at(QStringLiteral("disk"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.russian ? "Russian" : "English");
        installed_();
        // The install folder and the data folder both live elsewhere.
        QFile::remove(installDirPath());
        // QFile::link() doesn't replace an existing name, so the real folder has to go first. A
        // link at this path is unlinked one line earlier, because a recursive removal through it
        // would empty the folder it points to.
        ASSERT_TRUE(QDir(installDirPath()).removeRecursively());
        ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/apps/Tavrine.AppImage"), "appimage"));
        ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/apps/version"), "2.7.20"));
        // A file the installer doesn't know, to show that the linked folder is left whole and not
        // just spared its program.
        ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/apps/other"), "not ours"));
        ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/apps"), installDirPath()));
        ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/data/profiles.json"), "{}"));
        QDir(dataDir()).removeRecursively();
        ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/data"), dataDir()));
        speak(c.russian);

        auto setup = makeSetup({QStringLiteral("--uninstall")});
        setup->setRemoveData(true);
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        // The program behind the link stays, and the run says so.
        EXPECT_EQ(setup->state(), QStringLiteral("failed"));
        // The two links are treated differently: the install folder's stays and fails the run with
        // its path in the message, while the data folder's is removed without complaint.
        EXPECT_EQ(setup->error(), c.error.arg(installDirPath()));
        EXPECT_TRUE(QFileInfo(installDirPath()).isSymLink());
        // Sorting by name is case-sensitive, so the capital T puts Tavrine.AppImage ahead of
        // "other" and "version".
        EXPECT_EQ(QDir(elsewhere + QStringLiteral("/apps")).entryList(QDir::Files, QDir::Name),
                  (QStringList {QStringLiteral("Tavrine.AppImage"), QStringLiteral("other"), QStringLiteral("version")}));
        for (const QString &path : {entry(), shortcut(), WindowsSystem::iconPath(), WindowsSystem::autostartPath()})
            EXPECT_FALSE(QFileInfo::exists(path)) << "everything else went: " << path.toStdString();
        // The data folder's link goes and what it leads to stays.
        EXPECT_FALSE(QFileInfo(dataDir()).isSymLink());
        // Both checks are needed: exists() follows links and would be false for a dangling one,
        // while isSymLink() says nothing about a real folder left in its place.
        EXPECT_FALSE(QFileInfo::exists(dataDir()));
        EXPECT_EQ(readFile(elsewhere + QStringLiteral("/data/profiles.json")), QByteArray("{}"));
        // The run leaves this link alone, so the test takes it away; otherwise the next round's
        // installed_() would write through it into the other folder.
        QFile::remove(installDirPath());
    }
}

TEST_F(SetupRemovalTest, ASecondRemovalFindsNothingAndEndsDone)
{
    // Called once, outside the loop, so the second round meets an empty place. Files that are
    // already gone must not count as files that couldn't be removed.
    installed_();
    for (int round = 0; round < 2; ++round) {
        auto setup = makeSetup({QStringLiteral("--uninstall")});
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(setup->state(), QStringLiteral("done")) << "round " << round;
        EXPECT_TRUE(setup->error().isEmpty());
    }
}

TEST_F(SetupRemovalTest, AnAppImageThatStaysFailsTheRemovalNamingIt)
{
    installed_();
    // A mount point can't be unlinked, not even by root: the test's private
    // mount namespace pins the AppImage in place.
    ASSERT_TRUE(writeFile(at(QStringLiteral("pin")), "pinned"));
    TAVRINE_REQUIRE(::mount(QFile::encodeName(at(QStringLiteral("pin"))).constData(),
                            QFile::encodeName(installed()).constData(), nullptr, MS_BIND, nullptr)
                        == 0,
                    "a bind mount in the private mount namespace");
    auto setup = makeSetup({QStringLiteral("--uninstall")});
    RunRecord record(*setup);
    ASSERT_TRUE(record.run());
    ::umount(QFile::encodeName(installed()).constData());
    EXPECT_EQ(setup->state(), QStringLiteral("failed"));
    // The mount is already taken off here, but the verdict was formed while it held. The message
    // must end with the full path of the file that stayed.
    EXPECT_EQ(setup->error(), QStringLiteral("Some files couldn't be removed: ") + installed());
    // The entry before the last is the final progress report, as the last one is the closing
    // state. Among seven entries that is index 5. It must still read 0.99: a "1.00 Done" there
    // would announce success before the failure.
    EXPECT_EQ(record.steps().value(record.steps().size() - 2), QStringLiteral("0.99 Removing files…"));
    EXPECT_FALSE(QFile::exists(entry())) << "everything else went";
}
