// The installing job as the window sees it: the steps it reports, the files,
// modes and shortcuts it leaves, what it hands pkexec, the notice of a
// service install that did not happen, and its failures.
#include "SetupFixture.h"

#include "connection/ServiceManager.h"

#include <QCryptographicHash>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// These four follow RunRecord's format: the progress with two decimals, a space, then the status
// text. They are English because SetUp writes English into settings.json, so a case that compares
// with them has to leave the language alone.
const QString Ready = QStringLiteral("0.00 Getting ready…");
const QString Closing = QStringLiteral("0.03 Closing Tavrine…");
const QString Shortcuts = QStringLiteral("0.68 Making shortcuts…");
const QString Service = QStringLiteral("0.82 Installing the Tavrine service…");

// The three values fit 0.05 + 0.60 × the share copied: 0.4 gives 0.29, 0.8 gives 0.53 and 1 gives
// 0.65. They hold for the fixture's AppImageBytes only, so a new size there needs new numbers
// here.
QStringList copying()
{
    // 1, 2 and 2.5 MiB of 2.5 MiB.
    return {QStringLiteral("0.29 Copying files…"), QStringLiteral("0.53 Copying files…"),
            QStringLiteral("0.65 Copying files…")};
}

// Turns a Unix mode into Qt's permission flags, so the tests can state modes in octal. Only the
// lowest nine bits are looked at; setuid, setgid and sticky bits would be dropped.
QFileDevice::Permissions mode(int octal)
{
    QFileDevice::Permissions permissions;
    // The order is the rule here: entry i stands for bit 1 << i, from execute for others at bit 0
    // to read for the owner at bit 8.
    const QFileDevice::Permission bits[] = {QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
                                            QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
                                            QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner};
    for (int i = 0; i < 9; ++i) {
        // For 0744 the bits 2, 5, 6, 7 and 8 are set, which gives ReadOther, ReadGroup and the
        // three owner flags.
        if (octal & (1 << i))
            permissions |= bits[i];
    }
    return permissions;
}

// mode(0777) holds all nine owner, group and other flags, so the mask keeps those and drops the
// ReadUser, WriteUser and ExeUser flags that Qt adds for the current user. With them left in, a
// comparison with mode(0755) would fail.
QFileDevice::Permissions modeOf(const QString &path)
{
    // The owner's bits only, without Qt's "user" duplicates.
    return QFile::permissions(path) & mode(0777);
}

} // namespace

// Each case compares the whole list of steps, so an added, missing or reordered report fails it.
// The cases differ in two ways: a run from the installed copy has no copying steps, and a service
// whose program equals the shipped core has no service step and no password prompt.
TEST_F(SetupTest, InstallRunsReportTheirStepsInOrder)
{
    const struct {
        const char *what;
        bool fromInstalledCopy;
        // Null and empty differ: isNull() below decides whether a service is set up at all, so an
        // empty but non-null array would install one with an empty program.
        QByteArray serviceCore; // null: no service
        QStringList steps;
        bool asksPassword;
    } cases[] = {
        {"fresh", false, QByteArray(),
         QStringList {"= installing", Ready, Closing} + copying()
             + QStringList {Shortcuts, Service, "0.99 Installing the Tavrine service…", "1.00 Done", "= done"},
         true},
        {"reinstall from the installed copy", true, QByteArray(),
         {"= installing", Ready, Closing, Shortcuts, Service, "0.99 Installing the Tavrine service…", "1.00 Done",
          "= done"},
         true},
        {"service current", false, "shipped tavrine-core",
         QStringList {"= installing", Ready, Closing} + copying()
             + QStringList {Shortcuts, "0.99 Making shortcuts…", "1.00 Done", "= done"},
         false},
        {"service outdated", false, "an older tavrine-core",
         QStringList {"= installing", Ready, Closing} + copying()
             + QStringList {Shortcuts, Service, "0.99 Installing the Tavrine service…", "1.00 Done", "= done"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one prefix. What the last one installed and its unit file have to go, or
        // "service current" would leave a service behind for the next case.
        QDir(at(QStringLiteral("share"))).removeRecursively();
        QDir(at(QStringLiteral("etc"))).removeRecursively();
        // The fakes append to this file, so without the removal the pkexec count below would add
        // up over the cases.
        QFile::remove(bin(QStringLiteral("calls")));
        if (!c.serviceCore.isNull())
            serviceInstalled(c.serviceCore);
        // Held by a pointer local to this pass of the loop, so the override ends with the case.
        // The next case expects copying steps again and needs APPIMAGE to name the download.
        std::unique_ptr<EnvOverride> fromInstalled;
        if (c.fromInstalledCopy) {
            // The order matters: the image is read through APPIMAGE, which still names the
            // download here and names the installed copy from the next statement on.
            ASSERT_TRUE(writeFile(installed(), readFile(qEnvironmentVariable("APPIMAGE"))));
            fromInstalled = std::make_unique<EnvOverride>("APPIMAGE", QFile::encodeName(installed()));
        }
        auto setup = makeSetup();
        RunRecord record(*setup);
        // run() is true for a failed run as well, as it only says that the run ended. The step
        // list, which must close with "= done", tells success from failure.
        ASSERT_TRUE(record.run());
        EXPECT_EQ(record.steps(), c.steps);
        EXPECT_EQ(calls(QStringLiteral("pkexec")).size(), c.asksPassword ? 1 : 0);

        EXPECT_EQ(readFile(installed()), readFile(qEnvironmentVariable("APPIMAGE")));
        // In the reinstall case the test wrote this file itself and no copy is expected, so its
        // mode says nothing about the installer.
        if (!c.fromInstalledCopy) {
            EXPECT_EQ(modeOf(installed()), mode(0755));
        }
        // The copy is written under this name and renamed into place, so a finished run must leave
        // none.
        EXPECT_FALSE(QFile::exists(installed() + QStringLiteral(".part")));
        EXPECT_EQ(readFile(setup->installDir() + QStringLiteral("/version")), QByteArray("2.7.21"));
        EXPECT_EQ(modeOf(shortcut()), mode(0744));
        EXPECT_TRUE(setup->notice().isEmpty()) << setup->notice().toStdString();
    }
}

// The fake pkexec only records its call, so this test checks the contract with the core: the
// program to run, the -install switch, the stage folder and the user's id. That id is passed as an
// argument because a program started by pkexec runs as root and can't get it from its own
// getuid().
TEST_F(SetupTest, TheServiceIsInstalledFromAPrivateStageByTheRealUser)
{
    auto setup = makeSetup();
    RunRecord record(*setup);
    ASSERT_TRUE(record.run());
    const QString stage = dataDir() + QStringLiteral("/service-setup");
    EXPECT_EQ(calls(QStringLiteral("pkexec")),
              QStringList {stage + QStringLiteral("/tavrine-core -install ") + stage + QLatin1Char(' ')
                           + QString::number(::getuid())});
    // The fake lists the stage while it is being called, and ls sorts by name. This is the only
    // view of the folder's content, since it is gone once the run ends.
    EXPECT_EQ(readFile(bin(QStringLiteral("pkexec.staged"))), QByteArray("geoip.dat\ngeosite.dat\ntavrine-core\ntavrine-engine\n"));
    EXPECT_FALSE(QFileInfo::exists(stage)) << "the stage goes after the attempt";
}

TEST_F(SetupTest, ShortcutsFollowTheTwoOptions)
{
    const struct {
        bool desktop;
        bool menu;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    // All four combinations run, so neither option can quietly depend on the other.
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("desktop %1, menu %2").arg(c.desktop).arg(c.menu).toStdString());
        // Both exist from an earlier install, so "off" must remove them.
        ASSERT_TRUE(writeFile(entry(), "old entry"));
        ASSERT_TRUE(writeFile(shortcut(), "old shortcut"));
        QFile::remove(bin(QStringLiteral("calls")));
        auto setup = makeSetup();
        setup->setDesktopShortcut(c.desktop);
        setup->setStartMenuShortcut(c.menu);
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(QFile::exists(entry()), c.menu);
        EXPECT_EQ(QFile::exists(shortcut()), c.desktop);
        if (c.desktop) {
            const QByteArray text = readFile(shortcut());
            EXPECT_TRUE(text.contains("Exec=\"" + QFile::encodeName(installed()) + "\" %u")) << text.toStdString();
            // calls() strips the tool's name, so only the arguments are compared. Exactly one gio
            // call is expected, for the desktop file alone; the menu entry gets none even when
            // both are on.
            EXPECT_EQ(calls(QStringLiteral("gio")),
                      QStringList {QStringLiteral("set ") + shortcut() + QStringLiteral(" metadata::trusted true")});
        } else {
            EXPECT_TRUE(calls(QStringLiteral("gio")).isEmpty());
        }
        if (c.menu) {
            EXPECT_TRUE(readFile(entry()).contains("[Desktop Action Uninstall]"));
        }
    }
}

// The expected notice depends on the exit code, on Game Mode and on the language. An empty notice
// stands for a service that was installed.
TEST_F(SetupTest, AServiceInstallThatDidNotHappenLeavesANotice)
{
    const struct {
        const char *what;
        int code; // -1: no pkexec on PATH
        bool gameMode;
        bool russian;
        QString notice;
    } cases[] = {
        {"installed", 0, false, false, ""},
        {"prompt dismissed", 126, false, false,
         "The TUN service isn't installed: no password given. On a Steam Deck set one first in Konsole with passwd."},
        {"the core failed", 1, false, false, "The TUN service isn't installed. You can install it from the app."},
        {"the core failed, in Russian", 1, false, true,
         "Служба для режима TUN не установлена. Её можно установить из приложения."},
        {"no pkexec", -1, false, false, "The TUN service isn't installed. You can install it from the app."},
        {"Game Mode over the prompt's code", 126, true, false,
         "The service isn't installed: Game Mode can't ask for a password. Install it in Desktop Mode."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written before makeSetup() so that the new Setup finds its language already in
        // settings.json.
        speak(c.russian);
        QFile::remove(bin(QStringLiteral("calls")));
        // PATH holds nothing but the prefix's bin folder, so with the fake removed there is no
        // pkexec to be found, not even the machine's own.
        if (c.code < 0)
            QFile::remove(bin(QStringLiteral("pkexec")));
        else
            pkexecAnswers(c.code);
        auto setup = makeSetup();
        // Replaces the answer makeSetup() put in, which is always false. The reference to c stays
        // valid because setup is destroyed at the end of each pass.
        setup->gameMode = [&c] { return c.gameMode; };
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(setup->state(), QStringLiteral("done")) << "a missing service never fails the run";
        EXPECT_EQ(setup->notice(), c.notice);
        EXPECT_FALSE(QFileInfo::exists(dataDir() + QStringLiteral("/service-setup")));
    }
}

TEST_F(SetupTest, FailuresNameWhatStoppedTheRun)
{
    const struct {
        const char *what;
        // Called once the prefix and APPIMAGE are back to normal, so each case breaks just one
        // thing.
        std::function<void()> arrange;
        bool russian;
        QString error; // %1: the prefix
        // Shows how far the run came. With a folder in the place of the installed AppImage the
        // whole copy still succeeds, hence 0.65; it is the rename of a file over a folder that
        // fails, with EISDIR.
        QString lastStep;
    } cases[] = {
        {"not from an AppImage", [] { qunsetenv("APPIMAGE"); }, false,
         "The installer runs from the AppImage file", "0.00 Getting ready…"},
        {"APPIMAGE names a folder", [this] { qputenv("APPIMAGE", QFile::encodeName(at("Downloads"))); },
         false, "The installer runs from the AppImage file", "0.00 Getting ready…"},
        {"in Russian", [] { qunsetenv("APPIMAGE"); }, true, "Установщик запускается из файла AppImage",
         "0.00 Подготовка…"},
        {"the install folder is a file", [this] { writeFile(at("share/Tavrine"), "in the way"); }, false,
         "Can't create the folder %1/share/Tavrine", "0.00 Getting ready…"},
        {"the installed AppImage can't be replaced",
         [this] { writeFile(at("share/Tavrine/Tavrine.AppImage/inside"), "a folder in the way"); }, false,
         "Can't write %1/share/Tavrine/Tavrine.AppImage: " + QString::fromLocal8Bit(std::strerror(EISDIR)),
         "0.65 Copying files…"},
    };
    // Kept from before the first case, because several cases unset or change the variable and each
    // pass starts by putting it back.
    const QByteArray appImage = qgetenv("APPIMAGE");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(at(QStringLiteral("share"))).removeRecursively();
        QFile::remove(at(QStringLiteral("share")));
        qputenv("APPIMAGE", appImage);
        speak(c.russian);
        c.arrange();
        auto setup = makeSetup();
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(setup->state(), QStringLiteral("failed"));
        // replace() is used rather than arg() because some of the texts have no %1: replace()
        // leaves them as they are, while arg() would print a warning.
        EXPECT_EQ(setup->error(), QString(c.error).replace(QStringLiteral("%1"), root.path()));
        // The last step is "= failed", so the one before it is the last progress report. For "=
        // installing", "0.00 Getting ready…", "= failed" the size is 3 and index 1 is read.
        EXPECT_EQ(record.steps().value(record.steps().size() - 2), c.lastStep) << "the progress stays where it stopped";
        EXPECT_TRUE(calls(QStringLiteral("pkexec")).isEmpty());
    }
}

TEST_F(SetupTest, ATryAfterAFailureStartsOverAndASecondStartIsIgnored)
{
    qunsetenv("APPIMAGE");
    auto setup = makeSetup();
    RunRecord record(*setup);
    ASSERT_TRUE(record.run());
    ASSERT_EQ(setup->state(), QStringLiteral("failed"));

    qputenv("APPIMAGE", QFile::encodeName(at(QStringLiteral("Downloads/Tavrine.AppImage"))));
    // Makes the fake pkexec sleep for one second, which keeps the second run busy for at least
    // that long.
    writeFile(bin(QStringLiteral("pkexec.wait")), "1");
    record.clear();
    // Called directly and not through record.run(), which would process events until the end. This
    // way the checks below see the state install() leaves when it returns.
    setup->install();
    EXPECT_EQ(setup->state(), QStringLiteral("installing"));
    EXPECT_TRUE(setup->error().isEmpty());
    setup->install();
    // Both steps are reported inside install() itself, before any event is processed. A second
    // start would have repeated them.
    EXPECT_EQ(record.steps(), (QStringList {"= installing", Ready})) << "the second call did nothing";
    ASSERT_TRUE(spinUntil([&] { return setup->state() == QLatin1String("done"); }, 60000));
    // Checked again after the end, to catch a second start that was only queued at the time of the
    // call.
    EXPECT_EQ(record.steps().count(QStringLiteral("= installing")), 1);
}

// The reset happens only with the option on and no --silent among the arguments. It takes
// settings.json and the logs folder, while profiles.json stays in every case.
TEST_F(SetupTest, SettingsAreResetOnlyWhenAskedAndNotSilently)
{
    const struct {
        QStringList args;
        bool reset;
        bool gone;
    } cases[] = {{{}, true, true}, {{"--silent"}, true, false}, {{}, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 reset %2").arg(c.args.join(' ')).arg(c.reset).toStdString());
        // Written anew for each case, since the first one is expected to delete it and the later
        // ones must show that it survives.
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/settings.json"), "{}"));
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/logs/app.log"), "line"));
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/profiles.json"), "{}"));
        auto setup = makeSetup(c.args);
        setup->setResetSettings(c.reset);
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(QFile::exists(dataDir() + QStringLiteral("/settings.json")), !c.gone);
        EXPECT_EQ(QFile::exists(dataDir() + QStringLiteral("/logs")), !c.gone);
        EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("/profiles.json"))) << "servers stay";
    }
}

// Three ways for a copy to end with the wrong number of bytes. Each must fail the run and leave
// the old program and its version file as they were, with no shortcut made and no password asked.
TEST_F(SetupTest, AShortCopyFailsNamingItsErrorAndKeepsTheOldProgram)
{
    const QString folder = at(QStringLiteral("share/Tavrine"));
    // Keeps the real image's path for the whole test, because the last case points APPIMAGE
    // elsewhere. The shrinking case and the clean-up both work on this path.
    const QByteArray source = QFile::encodeName(qEnvironmentVariable("APPIMAGE"));
    const struct {
        const char *what;
        // The run without a window applies its progress on this thread, so
        // the source can change between two chunks of the copy.
        bool quiet;
        std::function<void()> arrange;
        // Called once, at the first report with the copying status, when 1 MiB has been copied.
        // The image is then cut to 3/5 of 2.5 MiB, or 1.5 MiB, so the next read comes up short of
        // the size seen at the start.
        std::function<void()> afterFirstChunk;
        QString error; // %1: the installed AppImage; empty for the quiet run
    } cases[] = {
        {"the AppImage shrinks during the copy", true, [] {},
         [&source] { ASSERT_EQ(::truncate(source.constData(), AppImageBytes * 3 / 5), 0); }, QString()},
        {"the disk fills up", false,
         [&folder] {
             // The 2 MiB file system can't hold the 2.5 MiB copy, so writing stops with ENOSPC.
             // Mounting relies on the private namespaces that SetUp checks for.
             TAVRINE_REQUIRE(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=2m") == 0,
                             "a tmpfs in the private mount namespace");
         },
         [] {}, "Can't write %1: " + QString::fromLocal8Bit(std::strerror(ENOSPC))},
        // A file whose size says nothing of what it reads.
        {"the AppImage reads more than its size", false, [] { qputenv("APPIMAGE", "/proc/self/cmdline"); }, [] {},
         "Can't write %1: the AppImage changed while it was copied ("
             + QString::number(readFile(QStringLiteral("/proc/self/cmdline")).size()) + " of 0 bytes)"},
    };
    // Read once up front, as the first case cuts the file on disk and each pass writes it back
    // whole.
    const QByteArray image = readFile(qEnvironmentVariable("APPIMAGE"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(QString::fromLocal8Bit(source), image));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Has to come before the old program and version are written: a file system mounted over
        // the folder afterwards would hide them.
        c.arrange();
        ASSERT_TRUE(writeFile(installed(), "old program"));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/version"), "2.7.20"));
        QFile::remove(entry());
        QFile::remove(bin(QStringLiteral("calls")));
        auto setup = makeSetup();
        bool changed = false;
        QObject::connect(setup.get(), &Setup::progressChanged, setup.get(), [&] {
            // The flag keeps the action to the first chunk, since the later chunks report the same
            // status.
            if (!changed && setup->status() == QStringLiteral("Copying files…")) {
                changed = true;
                c.afterFirstChunk();
            }
        });
        if (c.quiet) {
            // A quiet run reports failure through its return value, 1, and this case looks at
            // nothing but that and the files.
            EXPECT_EQ(setup->runQuietly(), 1);
        } else {
            RunRecord record(*setup);
            ASSERT_TRUE(record.run());
            EXPECT_EQ(setup->state(), QStringLiteral("failed"));
            EXPECT_EQ(setup->error(), QString(c.error).replace(QStringLiteral("%1"), installed()));
        }
        EXPECT_EQ(readFile(installed()), QByteArray("old program"));
        EXPECT_EQ(readFile(folder + QStringLiteral("/version")), QByteArray("2.7.20"));
        EXPECT_FALSE(QFile::exists(entry())) << "nothing after the copy ran";
        EXPECT_TRUE(calls(QStringLiteral("pkexec")).isEmpty());
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        // The unmount comes first because a folder with something mounted on it can't be removed.
        // Where nothing was mounted that call just fails, and its result is not looked at.
        QDir(folder).removeRecursively();
        qputenv("APPIMAGE", source);
    }
}

// Puts a symbolic link at each path the installer writes. Writing through a link would change a
// file somewhere else, so each link must give way to a real file while its target keeps its
// content, or stays absent if it never existed.
TEST_F(SetupTest, LinksAtTheInstalledFilesAreReplacedAndWhatTheyLeadToStays)
{
    const QString part = installed() + QStringLiteral(".part");
    const QString version = at(QStringLiteral("share/Tavrine/version"));
    const QString icon = WindowsSystem::iconPath();
    const struct {
        QString path;
        // The mode the finished file must have; 0 marks the .part file, which must be gone at the
        // end.
        unsigned mode;
    } files[] = {{installed(), 0755}, {part, 0}, {version, 0644}, {entry(), 0755}, {icon, 0644}, {shortcut(), 0744}};
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "links to nothing" : "links to files");
        QDir(at(QStringLiteral("decoy"))).removeRecursively();
        for (size_t i = 0; i < std::size(files); ++i) {
            const QString decoy = at(QStringLiteral("decoy/%1").arg(i));
            // Removes a link itself and not its target. In the second round it also clears the
            // real files the first round installed.
            QFile::remove(files[i].path);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(files[i].path).absolutePath()));
            // For dangling links only the decoy folder is made. A write through such a link would
            // then succeed and create the decoy, which the check after the run would notice.
            ASSERT_TRUE(dangling ? QDir().mkpath(at(QStringLiteral("decoy"))) : writeFile(decoy, "decoy"));
            ASSERT_TRUE(QFile::link(decoy, files[i].path));
        }
        auto setup = makeSetup();
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        ASSERT_EQ(setup->state(), QStringLiteral("done")) << setup->error().toStdString();
        for (size_t i = 0; i < std::size(files); ++i) {
            const QString &path = files[i].path;
            SCOPED_TRACE(path.toStdString());
            const QString decoy = at(QStringLiteral("decoy/%1").arg(i));
            if (dangling)
                EXPECT_FALSE(QFileInfo::exists(decoy));
            else
                EXPECT_EQ(readFile(decoy), QByteArray("decoy"));
            if (files[i].mode == 0) {
                EXPECT_FALSE(QFileInfo::exists(path)) << "renamed into place";
                // Needed next to the check above: exists() follows links, so a dangling link left
                // behind would pass as a missing file.
                EXPECT_FALSE(QFileInfo(path).isSymLink());
                continue;
            }
            // lstat() doesn't follow links, so S_ISREG is true only if the link itself was
            // replaced. The mask 07777 also takes in the setuid, setgid and sticky bits, which
            // must be clear.
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, files[i].mode);
        }
        EXPECT_EQ(readFile(installed()), readFile(qEnvironmentVariable("APPIMAGE")));
        EXPECT_EQ(readFile(version), QByteArray("2.7.21"));
        EXPECT_TRUE(readFile(entry()).contains("[Desktop Action Uninstall]"));
        EXPECT_EQ(readFile(shortcut()), readFile(entry()));
        EXPECT_EQ(readFile(icon), readFile(QStringLiteral(":/qt/qml/Tavrine/resources/tavrine.png")));
    }

    // A link from the installed place to the running AppImage is no
    // installed copy: a real one takes its place.
    QFile::remove(installed());
    // Followed to its target, this path is the running AppImage itself. Taking that for a run from
    // the installed copy would skip the copying and leave only the link in place.
    ASSERT_TRUE(QFile::link(qEnvironmentVariable("APPIMAGE"), installed()));
    auto setup = makeSetup();
    RunRecord record(*setup);
    ASSERT_TRUE(record.run());
    // The content check below would also pass through a link, so the link has to be ruled out
    // separately.
    EXPECT_FALSE(QFileInfo(installed()).isSymLink());
    EXPECT_EQ(readFile(installed()), readFile(qEnvironmentVariable("APPIMAGE")));
    EXPECT_TRUE(QFileInfo(qEnvironmentVariable("APPIMAGE")).isFile());
}

// Here the folder itself is the link, unlike the single files above, and the run must stop instead
// of replacing it. Nothing is set up again between the two languages, so the second pass also
// relies on the first having changed nothing.
TEST_F(SetupTest, AnInstallFolderThatIsALinkIsRefusedAndWhatItLeadsToStays)
{
    const QString elsewhere = at(QStringLiteral("disk/apps"));
    const QString folder = at(QStringLiteral("share/Tavrine"));
    const struct {
        bool russian;
        QString error;
    } cases[] = {
        {false, QStringLiteral("The install folder %1 is a symbolic link: replace it with a folder")},
        {true, QStringLiteral("Папка установки %1 — символическая ссылка: замените её обычной папкой")},
    };
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/Tavrine.AppImage"), "old program"));
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/version"), "2.7.20"));
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("share"))));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.russian ? "Russian" : "English");
        speak(c.russian);
        auto setup = makeSetup();
        RunRecord record(*setup);
        ASSERT_TRUE(record.run());
        EXPECT_EQ(setup->state(), QStringLiteral("failed"));
        EXPECT_EQ(setup->error(), c.error.arg(folder));
        EXPECT_TRUE(QFileInfo(folder).isSymLink());
        // Hidden files are listed too, so a temporary file left in the target folder would show
        // up. Sorting by name makes the order fixed for the comparison.
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList {QStringLiteral("Tavrine.AppImage"), QStringLiteral("version")}));
        EXPECT_EQ(readFile(elsewhere + QStringLiteral("/Tavrine.AppImage")), QByteArray("old program"));
        EXPECT_EQ(readFile(elsewhere + QStringLiteral("/version")), QByteArray("2.7.20"));
        // The menu entry lies outside the linked folder, so its absence shows that the run stopped
        // before the shortcuts.
        EXPECT_FALSE(QFileInfo::exists(entry()));
    }
}
