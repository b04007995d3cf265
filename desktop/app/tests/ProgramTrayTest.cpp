// The real program's window against the desktop's tray, under an X server
// of the test's own and a private session bus: with a tray host, what
// happens while the window sits in the tray is told by a desktop
// notification; with no tray host and no system tray, the window starts
// shown and closing it minimises or quits as "Close to tray" says.
#include "ProgramFixture.h"
#include "settings/SettingsKeys.h"

#include "BusPeer.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Runs the built program as a child process in each language and judges it from outside: by screen
// grabs set against a grab of the empty screen, by the lines the bus and window helpers print, and
// by exit codes. A round goes in a fixed order: write settings.json, start, wait until the program
// answers, act on it through further starts, then quit. It must have ended before the next round,
// which uses the same data folder and display again.
struct Language {
    const char *setting;
    const char *tag;
    QString added;
};

const Language Languages[] = {
    {"ENGLISH", "en", QStringLiteral("Servers added: 1")},
    {"RUSSIAN", "ru", QStringLiteral("Добавлено серверов: 1")},
};

QString vless(const QString &name, int port)
{
    return QStringLiteral("vless://00000000-0000-4000-8000-000000000001@127.0.0.1:%1?type=tcp#%2").arg(port).arg(name);
}

class ProgramTrayTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        TAVRINE_REQUIRE(bus.missing().empty(), bus.missing());
        ASSERT_TRUE(bus.running());
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    }

    // Replaces the whole file, so nothing saved in an earlier round is left in it; call it while
    // no program runs. "Start minimized" is on in both tests, which makes the tray host alone
    // decide whether the window shows.
    void settle(const Language &language, bool closeToTray)
    {
        writeFile(dataDir() + QStringLiteral("/settings.json"),
                  QJsonDocument(QJsonObject {{SettingsKey::Language, QLatin1String(language.setting)},
                                             {SettingsKey::DesktopOnboarded, true},
                                             {SettingsKey::DesktopStartMinimized, true},
                                             {SettingsKey::DesktopCloseToTray, closeToTray}})
                      .toJson());
    }

    // The main window as the screen shows it, found by its size.
    QRect windowOnScreen(const XServer &display, const QImage &empty, QImage *shot = nullptr)
    {
        QImage grabbed;
        QRect drawn;
        // The result of the wait is dropped: after 20 seconds the last drawn area is returned
        // whatever its size, so an empty rectangle means that nothing was on the screen.
        waitFor(
            [&] {
                grabbed = display.grab();
                drawn = drawnArea(grabbed, empty);
                // A little under the window's 1120 width, so small differences in drawing pass
                // while a small popup does not end the wait.
                return drawn.width() >= 1100 && drawn.height() >= 700;
            },
            20000);
        if (shot)
            *shot = grabbed;
        return drawn;
    }

    bool screenEmpty(const XServer &display, const QImage &empty)
    {
        return waitFor([&] { return drawnArea(display.grab(), empty).isEmpty(); }, 10000);
    }

    static void save(const QImage &shot, const QString &name)
    {
        shot.save(binaryDir() + QStringLiteral("/desktop/app/tests/") + name + QStringLiteral(".png"));
    }

    // Built anew with the fixture for each test, so a tray host that one test puts on its bus is
    // not there for the other.
    PrivateBus bus {PrivateBus::Kind::Session};
};

// Reads the stand-in window manager's lines.
class Iconifier {
public:
    Iconifier()
    {
        // The display is fixed, so the X server has to be up before an Iconifier is made.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
        m_process.setProcessEnvironment(env);
        // Runs in the child before the helper is executed, and the setting outlasts that: if the
        // test dies without reaching the destructor, the kernel still ends the helper.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(binaryDir() + QStringLiteral("/desktop/app/tests/window_iconifier"), QStringList());
        m_ready = waitFor([this] { return read().contains(QLatin1String("ready")); }, 10000);
    }
    ~Iconifier()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool ready() const { return m_ready; }
    // Counts over all output since the helper started, so the number does not fall back between
    // languages: 1 after the first round, 2 after the second. Callers compare it with a running
    // total.
    int iconified() { return int(read().count(QLatin1String("iconic "))); }

private:
    QString read()
    {
        // Each read hands over just the new bytes. Keeping them all lets a line split between two
        // reads match, and lets earlier lines still be counted.
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out;
    }

    QProcess m_process;
    QString m_out;
    bool m_ready = false;
};

TEST_F(ProgramTrayTest, ALinkAddedWhileTheWindowIsInTheTrayIsToldByANotification)
{
    XServer display;
    TAVRINE_REQUIRE(display.missing().empty(), display.missing());
    ASSERT_TRUE(display.ok());
    const QImage empty = display.grab();
    ASSERT_FALSE(empty.isNull());
    // Climbs with each link, 1001 and 1002 in the first round, 1003 and 1004 in the second, so no
    // link repeats a server added before.
    int port = 1001;
    for (const Language &language : Languages) {
        SCOPED_TRACE(language.tag);
        // A new peer for each language, so its lines start empty and the count of 1 below holds in
        // both rounds.
        BusPeer desktop({"--watcher", "true", "--notifications", "plain"});
        ASSERT_TRUE(desktop.ready());
        settle(language, true);
        QProcess &program = start({QStringLiteral("--autostart")}, windowed());
        ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
        ASSERT_TRUE(desktop.waitFor("register org.kde.StatusNotifierItem-", 10000));
        // Started in the tray: nothing on the screen.
        QTest::qWait(1000);
        // Looked at after a second's pause, since right after the start a window still on its way
        // would not be seen.
        EXPECT_TRUE(drawnArea(display.grab(), empty).isEmpty());

        EXPECT_EQ(run({QStringLiteral("tavrine://add/") + vless(QStringLiteral("Hidden"), port++)}, windowed()), 0);
        ASSERT_TRUE(desktop.waitFor("notify ", 15000)) << desktop.lines().join('\n').toStdString();
        const QString line = desktop.lines().filter(QStringLiteral("notify ")).first();
        // Takes everything from the third space-separated field on, so spaces inside the JSON
        // arguments are kept.
        const QJsonArray args = QJsonDocument::fromJson(line.section(QLatin1Char(' '), 2).toUtf8()).array();
        // The places follow the desktop's Notify call: 0 is the application name, 3 the summary
        // and 4 the body.
        EXPECT_EQ(args.at(0).toString(), QStringLiteral("Tavrine"));
        EXPECT_EQ(args.at(3).toString(), QStringLiteral("Tavrine"));
        EXPECT_EQ(args.at(4).toString(), language.added) << line.toStdString();

        // With the window on the screen the toast tells it, and no
        // notification is sent.
        EXPECT_EQ(run({QStringLiteral("tavrine://open")}, windowed()), 0);
        ASSERT_FALSE(windowOnScreen(display, empty).isEmpty());
        EXPECT_EQ(run({QStringLiteral("tavrine://add/") + vless(QStringLiteral("Shown"), port++)}, windowed()), 0);
        QImage shot;
        // Time for the toast to be drawn for the picture, and for a wrongly sent notification to
        // arrive before the count.
        QTest::qWait(1200);
        windowOnScreen(display, empty, &shot);
        save(shot, QStringLiteral("tray-toast-") + QLatin1String(language.tag));
        EXPECT_EQ(desktop.count("notify "), 1) << desktop.lines().join('\n').toStdString();

        EXPECT_EQ(run({QStringLiteral("--quit")}, windowed()), 0);
        ASSERT_TRUE(ended(program, 15000));
    }
}

TEST_F(ProgramTrayTest, WithNoTrayTheWindowStartsShownAndClosingMinimisesOrQuits)
{
    XServer display;
    TAVRINE_REQUIRE(display.missing().empty(), display.missing());
    ASSERT_TRUE(display.ok());
    const QImage empty = display.grab();
    ASSERT_FALSE(empty.isNull());
    Iconifier desktop;
    ASSERT_TRUE(desktop.ready());
    int iconified = 0;
    for (const Language &language : Languages) {
        SCOPED_TRACE(language.tag);
        // At login, "Start minimized" on, and no tray to start in.
        settle(language, true);
        QProcess &program = start({QStringLiteral("--autostart")}, windowed());
        ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
        QImage shot;
        const QRect window = windowOnScreen(display, empty, &shot);
        ASSERT_FALSE(window.isEmpty()) << "started shown";
        save(shot, QStringLiteral("no-tray-start-") + QLatin1String(language.tag));

        // The title strip's close button: closes to the taskbar.
        const QPoint close(window.left() + 1120 - 23, window.top() + 17);
        QProcess clicker;
        QProcessEnvironment env = windowed();
        clicker.setProcessEnvironment(env);
        clicker.start(binaryDir() + QStringLiteral("/desktop/app/tests/screen_click"),
                      {QString::number(close.x()), QString::number(close.y())});
        // On a good run the helper ends after its button release is synced, so the X server has
        // the click by now.
        ASSERT_TRUE(clicker.waitForFinished(10000));
        ASSERT_TRUE(waitFor([&] { return desktop.iconified() == iconified + 1; }, 10000));
        ++iconified;
        EXPECT_TRUE(screenEmpty(display, empty));
        EXPECT_TRUE(answers()) << "still running";
        // A second start brings it back from the taskbar.
        EXPECT_EQ(run({}, windowed()), 0);
        EXPECT_FALSE(windowOnScreen(display, empty).isEmpty());
        EXPECT_EQ(run({QStringLiteral("--quit")}, windowed()), 0);
        ASSERT_TRUE(ended(program, 15000));
    }

    // "Close to tray" off: closing quits.
    settle(Languages[0], false);
    // One language is enough here, as no text is compared.
    QProcess &program = start({QStringLiteral("--autostart")}, windowed());
    ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
    const QRect window = windowOnScreen(display, empty);
    ASSERT_FALSE(window.isEmpty());
    QProcess clicker;
    clicker.setProcessEnvironment(windowed());
    // The button is found from the window's corner and its nominal width: a window at (100, 50) is
    // clicked at 100 + 1120 - 23 = 1197 and 50 + 17 = 67.
    clicker.start(binaryDir() + QStringLiteral("/desktop/app/tests/screen_click"),
                  {QString::number(window.left() + 1120 - 23), QString::number(window.top() + 17)});
    ASSERT_TRUE(clicker.waitForFinished(10000));
    ASSERT_TRUE(ended(program, 15000));
    EXPECT_EQ(program.exitCode(), 0);
    // The total is unchanged, so the window was not minimised on the way out.
    EXPECT_EQ(desktop.iconified(), iconified);
}

} // namespace

int main(int argc, char **argv)
{
    return tavrine::test::runIsolated(argc, argv);
}
