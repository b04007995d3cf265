// The real program in its installer mode, as the first process of a PID
// namespace of its own (it ends every process named "tavrine" of its user),
// with the unit folder covered by an empty one, recording fakes of the
// desktop tools and pkexec on PATH, and a fake gsettings for the desktop's
// dark or light mode: the quiet runs' exit codes, and the window under an
// X server of the test's own in each state, in both languages and themes,
// driven by clicks as a person would and kept as pictures.
#include "ProgramFixture.h"
#include "settings/SettingsKeys.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <QThread>

#include <functional>

#include <sys/mount.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const char UnitFolder[] = "/etc/systemd/system";

class SetupProgramTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // Every installer here runs in a PID namespace of its own: it ends
        // every process of its user named "tavrine".
        const QString refused = pidNamespaceProblem();
        TAVRINE_REQUIRE(refused.isEmpty(), "a PID namespace of the test's own: " + refused.toStdString());
        // The program looks for the service's unit here: an empty folder
        // of this test's mount namespace stands in for the machine's.
        if (QDir(QString::fromLatin1(UnitFolder)).exists()) {
            ASSERT_EQ(::mount("tmpfs", UnitFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
        }
        const QString bin = m_root.filePath(QStringLiteral("bin"));
        // One line per run, in one write: tools started without waiting
        // may record at the same time.
        const QByteArray record = "d=$(/usr/bin/dirname \"$0\")\n"
                                  "line=$(/usr/bin/basename \"$0\")\n"
                                  "for a in \"$@\"; do line=\"$line $a\"; done\n"
                                  "printf '%s\\n' \"$line\" >> \"$d/calls\"\n";
        for (const char *tool : {"systemctl", "gio", "update-desktop-database", "xdg-mime"})
            fake(QString::fromLatin1(tool), "#!/bin/sh\n" + record);
        fake(QStringLiteral("pkexec"),
             "#!/bin/sh\n" + record
                 + "[ -f \"$d/pkexec.wait\" ] && /bin/sleep \"$(/bin/cat \"$d/pkexec.wait\")\"\n"
                   "exit \"$(/bin/cat \"$d/pkexec.code\" 2>/dev/null || echo 0)\"\n");
        fake(QStringLiteral("gsettings"), "#!/bin/sh\n/bin/cat \"$(/usr/bin/dirname \"$0\")/scheme\"\n");
        writeFile(bin + QStringLiteral("/scheme"), "'default'\n");
        for (const char *name : {"tavrine-core", "tavrine-engine", "geoip.dat", "geosite.dat"})
            writeFile(m_root.filePath(QStringLiteral("ship/")) + QLatin1String(name), QByteArray("shipped ") + name);
        // The "AppImage": started after an install, it only says so.
        writeFile(appImage(), "#!/bin/sh\necho started >> \"$HOME/started\"\n");
        QFile::setPermissions(appImage(), QFile::permissions(appImage()) | QFileDevice::ExeOwner);
        m_env.insert(QStringLiteral("PATH"), bin);
        m_env.insert(QStringLiteral("APPIMAGE"), appImage());
        m_env.insert(QStringLiteral("TAVRINE_CORE_DIR"), m_root.filePath(QStringLiteral("ship")));
        m_env.insert(QStringLiteral("USER"), QStringLiteral("tavrine-setup-%1").arg(::getpid()));
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        ::umount(UnitFolder);
    }

    QString appImage() const { return m_root.filePath(QStringLiteral("Downloads/Tavrine.AppImage")); }
    QString installed() const { return m_root.filePath(QStringLiteral("share/Tavrine/Tavrine.AppImage")); }
    QString bin(const QString &name) const { return m_root.filePath(QStringLiteral("bin/") + name); }
    void fake(const QString &name, const QByteArray &script)
    {
        writeFile(bin(name), script);
        QFile::setPermissions(bin(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The installer in a new PID namespace, where it sees no other test's
    // copies. The namespace's first process is a shell that, once the
    // installer ends, waits a little for what it started (the installed
    // copy): the namespace would end that with its first process.
    QProcess &startSetup(const QStringList &args, const QProcessEnvironment &env)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess &process = *m_processes.back();
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        static const QString firstProcess = QStringLiteral(
            "\"$@\"; s=$?; n=0; while [ $n -lt 100 ] && kill -0 -1 2>/dev/null; do sleep 0.05; n=$((n+1)); done; exit $s");
        // Its processes go with unshare when a test ends it.
        process.start(QStringLiteral("/usr/bin/unshare"),
                      QStringList {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                   QStringLiteral("--kill-child"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   firstProcess, QStringLiteral("sh"), programPath()}
                          + args);
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }
    int runSetup(const QStringList &args, int ms = 30000)
    {
        QProcess &process = startSetup(args, m_env);
        if (!ended(process, ms))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};

TEST_F(SetupProgramTest, QuietRunsInstallAndRemoveWithTheirExitCodes)
{
    // Without a window there is no need of a display either.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        m_env.remove(QString::fromLatin1(name));
    const QStringList quiet {QStringLiteral("--setup"), QStringLiteral("--verysilent")};
    EXPECT_EQ(runSetup(quiet), 0);
    EXPECT_EQ(readFile(installed()), readFile(appImage()));
    EXPECT_TRUE(QFile::exists(m_root.filePath(QStringLiteral("share/applications/tavrine.desktop"))));
    EXPECT_TRUE(readFile(bin(QStringLiteral("calls"))).contains("pkexec " + QFile::encodeName(dataDir())
                                                                  + "/service-setup/tavrine-core -install"));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(m_root.filePath(QStringLiteral("home/started"))); }, 5000))
        << "the installed copy was started";

    QFile::remove(m_root.filePath(QStringLiteral("home/started")));
    EXPECT_EQ(runSetup({QStringLiteral("--verysilent"), QStringLiteral("--uninstall")}), 0);
    EXPECT_FALSE(QFileInfo::exists(installed()));
    EXPECT_FALSE(QFile::exists(m_root.filePath(QStringLiteral("share/applications/tavrine.desktop"))));
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(m_root.filePath(QStringLiteral("home/started")))) << "a removal starts nothing";

    EXPECT_EQ(runSetup({QStringLiteral("--verysilent")}), 0) << "an AppImage outside its place installs itself";
    EXPECT_TRUE(QFileInfo::exists(installed()));

    m_env.remove(QStringLiteral("APPIMAGE"));
    EXPECT_EQ(runSetup(quiet), 1) << "not from an AppImage";
    // It fails before it looks for running copies, so it may run in the
    // machine's PID namespace, where the process it is told of is alive.
    EXPECT_EQ(run({QStringLiteral("--setup"), QStringLiteral("--restart-after"), QString::number(::getpid()),
                   QStringLiteral("--verysilent")},
                  m_env, 5000),
              1)
        << "the installer starts at once, without waiting";
}

TEST_F(SetupProgramTest, AnAppImageOpensTheInstallerOnlyWhenNothingElseIsAskedFor)
{
    const QString scratch = QDir::tempPath() + QStringLiteral("/tavrine-selftest");
    const struct {
        const char *what;
        QStringList args;
        const char *variable;
        QString value;
        // What shows that the program went its other way.
        std::function<bool()> otherMode;
    } cases[] = {
        {"--portable", {QStringLiteral("--portable")}, nullptr, QString(), [this] { return answers(); }},
        {"the self-test", {}, "TAVRINE_SELFTEST", m_root.filePath(QStringLiteral("report.txt")),
         [&scratch] { return readFile(scratch + QStringLiteral("/Tavrine/profiles.json")).contains("ui-server-2"); }},
        {"the screenshot tour", {}, "TAVRINE_GRAB", m_root.filePath(QStringLiteral("grabs")),
         [&scratch] { return QDir(scratch + QStringLiteral("/Tavrine")).exists(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(scratch).removeRecursively();
        QDir(m_root.filePath(QStringLiteral("share"))).removeRecursively();
        QFile::remove(bin(QStringLiteral("calls")));
        QProcessEnvironment env = m_env;
        if (c.variable)
            env.insert(QString::fromLatin1(c.variable), c.value);
        // Quiet, so that an installer would install at once and end.
        QProcess &program = startSetup(QStringList {QStringLiteral("--verysilent")} + c.args, env);
        EXPECT_TRUE(waitFor(c.otherMode, 30000)) << "it never started its own mode";
        EXPECT_EQ(program.state(), QProcess::Running);
        EXPECT_FALSE(QFileInfo::exists(installed()));
        EXPECT_FALSE(QFile::exists(m_root.filePath(QStringLiteral("share/applications/tavrine.desktop"))));
        EXPECT_FALSE(readFile(bin(QStringLiteral("calls"))).contains("pkexec")) << "no service install";
        program.kill();
        ASSERT_TRUE(ended(program));
    }
}

struct Look {
    const char *language;
    bool dark;
};

void PrintTo(const Look &look, std::ostream *os)
{
    *os << look.language << (look.dark ? " dark" : " light");
}

class SetupWindowPictures : public SetupProgramTest, public ::testing::WithParamInterface<Look> { };

// One window of the installer: started, looked at in its states, closed.
TEST_P(SetupWindowPictures, EveryStateIsDrawnInBothLanguagesAndThemes)
{
    const Look look = GetParam();
    XServer display;
    TAVRINE_REQUIRE(display.missing().empty(), display.missing());
    ASSERT_TRUE(display.ok());
    const QImage empty = display.grab();
    ASSERT_FALSE(empty.isNull());
    writeFile(bin(QStringLiteral("scheme")), look.dark ? "'prefer-dark'\n" : "'prefer-light'\n");
    writeFile(dataDir() + QStringLiteral("/settings.json"),
              QJsonDocument(QJsonObject {{SettingsKey::Language, QString::fromLatin1(look.language)},
                                         {SettingsKey::Theme, QStringLiteral("LIGHT")}})
                  .toJson());
    const QString tag = QStringLiteral("%1-%2").arg(QString::fromLatin1(look.language).toLower(),
                                                   look.dark ? QStringLiteral("dark") : QStringLiteral("light"));
    const QString pictures = binaryDir() + QStringLiteral("/desktop/app/tests/setup-pictures");
    QDir().mkpath(pictures);

    // What the screen shows of the window once it is drawn, and where; the
    // picture stays in `picture` for a closer look.
    QImage picture;
    const auto windowShot = [&](int height, const QString &name) {
        QImage shot;
        QRect drawn;
        const bool found = waitFor(
            [&] {
            shot = display.grab();
            drawn = drawnArea(shot, empty);
            return drawn.width() >= 596 && drawn.height() >= height - 4;
            },
            20000);
        EXPECT_TRUE(found) << name.toStdString() << ": drawn " << drawn.width() << "x" << drawn.height();
        // After the intro (about 1 s) and the cross-fades.
        QThread::msleep(1600);
        shot = display.grab();
        EXPECT_NEAR(drawn.width(), 600, 4) << name.toStdString();
        EXPECT_NEAR(drawn.height(), height, 4) << name.toStdString();
        const QRgb corner = shot.pixel(drawn.left() + 8, drawn.bottom() - 8);
        EXPECT_EQ(qGray(corner) < 100, look.dark) << name.toStdString() << ": the window follows the desktop";
        picture = shot.copy(drawn);
        picture.save(pictures + QLatin1Char('/') + name + QLatin1Char('-') + tag + QStringLiteral(".png"));
        return drawn;
    };
    // The hero's disc (104 px across, less its white icon) in the colour
    // of the outcome: most of its 8500 pixels, exactly that colour.
    const auto discIn = [&](const char *light, const char *dark) {
        const QColor colour(QString::fromLatin1(look.dark ? dark : light));
        int found = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                found += std::abs(pixel.red() - colour.red()) <= 2 && std::abs(pixel.green() - colour.green()) <= 2
                    && std::abs(pixel.blue() - colour.blue()) <= 2;
            }
        }
        return found > 5000;
    };
    const auto click = [&](const QRect &window, int x, int y) {
        QProcess clicker;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
        clicker.setProcessEnvironment(env);
        clicker.start(binaryDir() + QStringLiteral("/desktop/app/tests/screen_click"),
                      {QString::number(window.left() + x), QString::number(window.top() + y)});
        ASSERT_TRUE(clicker.waitForFinished(5000));
        ASSERT_EQ(clicker.exitCode(), 0);
    };
    const auto closeWith = [&](QProcess &process, const QRect &window, int code) {
        click(window, 600 - 23, 17);
        ASSERT_TRUE(ended(process, 10000));
        EXPECT_EQ(process.exitCode(), code);
    };

    // Welcome: install, update, removal.
    {
        QProcess &setup = startSetup({QStringLiteral("--setup")}, windowed());
        closeWith(setup, windowShot(560, QStringLiteral("welcome-install")), 0);
    }
    writeFile(installed(), "installed");
    writeFile(m_root.filePath(QStringLiteral("share/Tavrine/version")), "2.7.20");
    {
        QProcess &setup = startSetup({QStringLiteral("--setup")}, windowed());
        closeWith(setup, windowShot(560, QStringLiteral("welcome-update")), 0);
    }
    // The removal, which leaves a service behind whose program is gone: the
    // longest of its notices.
    const QString unit = QString::fromLatin1(UnitFolder) + QStringLiteral("/tavrine.service");
    const bool unitFolderOurs = QDir(QString::fromLatin1(UnitFolder)).exists();
    if (unitFolderOurs)
        writeFile(unit, "[Service]\nExecStart=" + QFile::encodeName(m_root.filePath(QStringLiteral("opt")))
                            + "/tavrine-core -service\n");
    {
        QProcess &setup = startSetup({QStringLiteral("--uninstall")}, windowed());
        const QRect window = windowShot(410, QStringLiteral("welcome-removal"));
        if (unitFolderOurs) {
            click(window, 576 - 50, 410 - 24 - 18);
            windowShot(410, QStringLiteral("removal-done-notice"));
            EXPECT_TRUE(discIn("#2E7D32", "#81C784")) << "the rest is removed: done";
        }
        closeWith(setup, window, 0);
    }
    QFile::remove(unit);
    QFile::remove(installed());

    // Installing, held while the password prompt is open; then done with
    // the notice of a dismissed prompt.
    writeFile(bin(QStringLiteral("pkexec.wait")), "3");
    writeFile(bin(QStringLiteral("pkexec.code")), "126");
    {
        QProcess &setup = startSetup({QStringLiteral("--setup")}, windowed());
        const QRect window = windowShot(560, QStringLiteral("welcome-fresh"));
        click(window, 576 - 50, 560 - 24 - 18);
        windowShot(560, QStringLiteral("installing"));
        ASSERT_TRUE(waitFor([&] { return readFile(bin(QStringLiteral("calls"))).contains("pkexec"); }, 10000));
        QThread::msleep(3000);
        windowShot(560, QStringLiteral("done-notice"));
        EXPECT_TRUE(discIn("#2E7D32", "#81C784")) << "the disc of a done run is green";
        closeWith(setup, window, 0);
    }

    // Failed: nothing to install from.
    QProcessEnvironment noAppImage = windowed();
    noAppImage.remove(QStringLiteral("APPIMAGE"));
    {
        QProcess &setup = startSetup({QStringLiteral("--setup")}, noAppImage);
        const QRect window = windowShot(560, QStringLiteral("welcome-plain"));
        click(window, 576 - 50, 560 - 24 - 18);
        windowShot(560, QStringLiteral("failed"));
        EXPECT_TRUE(discIn("#BA1A1A", "#FFB4AB")) << "the disc of a failed run has the error colour";
        closeWith(setup, window, 1);
    }

    // The compact window of a quiet update: it starts by itself and, after
    // a failure, waits for the close button.
    {
        QProcess &setup = startSetup({QStringLiteral("--setup"), QStringLiteral("--silent")}, noAppImage);
        closeWith(setup, windowShot(300, QStringLiteral("compact-failed")), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, SetupWindowPictures,
                         ::testing::Values(Look {"ENGLISH", false}, Look {"ENGLISH", true}, Look {"RUSSIAN", false},
                                           Look {"RUSSIAN", true}),
                         [](const ::testing::TestParamInfo<Look> &info) {
                             return std::string(info.param.language) + (info.param.dark ? "Dark" : "Light");
                         });

} // namespace
