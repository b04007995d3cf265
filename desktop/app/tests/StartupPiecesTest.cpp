// The start-up pieces that run before any application object exists, the
// scratch data folder, the zoom wheel, and what waits for the first frame.
#include "AppController.h"
#include "settings/SettingsKeys.h"
#include "startup/CommandLine.h"
#include "startup/DisplayPlatform.h"
#include "startup/FirstFrame.h"
#include "startup/GraphicsVerdict.h"
#include "startup/Modes.h"
#include "startup/ScratchData.h"
#include "startup/ZoomWheel.h"

#include "Isolation.h"
#include "Prerequisite.h"
#include "TestSupport.h"
#include "AppFonts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using tavrine::test::EnvOverride;
using tavrine::test::readFile;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

// Calls the start-up helpers directly, inside the test process, and compares what they return,
// emit or leave on disk and in the environment. Pure choices are checked from tables, while
// file-based ones work on temporary folders filled just before the call. The environment is shared
// by the whole process, so tests that need certain variables hold overrides for them. The scratch
// folder tests also need private namespaces, which main() sets up before the application object
// exists; it leaves the reason for a failure in a global that their fixture reads.
TEST(CommandLine, ActionOptionsBecomeLinks)
{
    EXPECT_EQ(CommandLine::withActionLinks({QStringLiteral("--connect"), QStringLiteral("--toggle"),
                                            QStringLiteral("x"), QStringLiteral("--disconnect"),
                                            QStringLiteral("--connect=1"), QStringLiteral("--quit")}),
              (QStringList {QStringLiteral("tavrine://connect"), QStringLiteral("tavrine://toggle"),
                            QStringLiteral("x"), QStringLiteral("tavrine://disconnect"), QStringLiteral("--connect=1"),
                            QStringLiteral("--quit")}));
}

TEST(CommandLine, RestartAfterIsTakenOut)
{
    struct Case {
        QStringList args;
        qint64 pid;
        QStringList left;
    };
    // The option goes together with the word after it, even when that word is no number: "abc"
    // gives pid 0 and only "y" is left. As the last word the option goes alone, also with 0. Other
    // arguments keep their order.
    const Case cases[] = {
        {{QStringLiteral("--restart-after"), QStringLiteral("123"), QStringLiteral("x")}, 123, {QStringLiteral("x")}},
        {{QStringLiteral("x"), QStringLiteral("--restart-after")}, 0, {QStringLiteral("x")}},
        {{QStringLiteral("--restart-after"), QStringLiteral("abc"), QStringLiteral("y")}, 0, {QStringLiteral("y")}},
        {{QStringLiteral("--setup"), QStringLiteral("--restart-after"), QStringLiteral("7")},
         7,
         {QStringLiteral("--setup")}},
        {{QStringLiteral("a")}, 0, {QStringLiteral("a")}},
    };
    // Copied by value because takeRestartAfter() edits the list it is given as well as returning
    // the pid.
    for (Case c : cases) {
        EXPECT_EQ(CommandLine::takeRestartAfter(c.args), c.pid);
        EXPECT_EQ(c.args, c.left);
    }
}

TEST(CommandLine, ForwardListAndLinks)
{
    const QStringList args {QStringLiteral("--autostart"), QStringLiteral("tavrine://open"),
                            QStringLiteral("--autostart"), QStringLiteral("happ://add/x"), QStringLiteral("--quit")};
    EXPECT_EQ(
        CommandLine::forwardList(args),
        (QStringList {QStringLiteral("tavrine://open"), QStringLiteral("happ://add/x"), QStringLiteral("--quit")}));
    EXPECT_EQ(CommandLine::links(args),
              (QStringList {QStringLiteral("tavrine://open"), QStringLiteral("happ://add/x")}));
}

TEST(DisplayPlatform, ChoiceTable)
{
    struct Case {
        const char *setting;
        const char *wayland;
        const char *x11;
        const char *chosen;
    };
    // A setting that names a platform counts only when that display is there: WAYLAND without a
    // Wayland display gives an empty choice, not xcb. DEFAULT takes xcb when there is an X
    // display, even beside a Wayland one. The lower-case "wayland" is not recognised and acts like
    // DEFAULT.
    const Case cases[] = {
        {"WAYLAND", "wayland-0", ":0", "wayland"},
        {"WAYLAND", "", ":0", ""},
        {"XCB", "", ":0", "xcb"},
        {"XCB", "wayland-0", "", ""},
        {"DEFAULT", "wayland-0", ":0", "xcb"},
        {"DEFAULT", "wayland-0", "", ""},
        {"wayland", "wayland-0", ":0", "xcb"},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DisplayPlatform::choose(QString::fromLatin1(c.setting), QString::fromLatin1(c.wayland),
                                          QString::fromLatin1(c.x11)),
                  QString::fromLatin1(c.chosen))
            << c.setting << " " << c.wayland << " " << c.x11;
    }
}

TEST(DisplayPlatform, SettingsAreReadStraightFromTheFile)
{
    TempDataDir data;
    // No settings file has been written yet; a missing file reads as an empty setting, as does the
    // valid JSON below whose root is an array.
    EXPECT_EQ(DisplayPlatform::setting(SettingsKey::DesktopQpa), QString());
    writeFile(data.dataDir() + QStringLiteral("/settings.json"), "[1,2]");
    EXPECT_EQ(DisplayPlatform::setting(SettingsKey::DesktopQpa), QString());
    writeFile(data.dataDir() + QStringLiteral("/settings.json"),
              QJsonDocument(QJsonObject {{SettingsKey::DesktopQpa, "WAYLAND"}}).toJson());
    EXPECT_EQ(DisplayPlatform::setting(SettingsKey::DesktopQpa), QStringLiteral("WAYLAND"));

    // An environment choice is never overridden.
    EnvOverride platform("QT_QPA_PLATFORM", "offscreen");
    // With the WAYLAND setting still in the file, this display would lead to "wayland" by the
    // table above. What keeps "offscreen" is that the variable already has a value.
    EnvOverride wayland("WAYLAND_DISPLAY", "wayland-0");
    DisplayPlatform::apply();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
}

TEST(RestartWait, EndsWithTheProcessOrAfterItsTries)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint64 pid = sleeper.processId();
    QElapsedTimer clock;
    clock.start();
    // Reap it as soon as it exits, as the system does for a process that is
    // not ours.
    std::thread reaper([&] { sleeper.waitForFinished(5000); });
    // Up to 150 tries 20 ms apart make 3 seconds, while the sleeper ends after about 0.3. A child
    // that has ended but is not yet reaped still holds its pid, hence the thread.
    EXPECT_TRUE(waitForProcessEnd(pid, 150, 20));
    // Joined before the sleeper goes out of scope, and because destroying a thread that can still
    // be joined would end the whole test program.
    reaper.join();
    EXPECT_LT(clock.elapsed(), 3000);

    // A process that never ends: every try is used, then the start goes on.
    EXPECT_FALSE(waitForProcessEnd(getpid(), 5, 10));
    // One that has already ended costs one test and no sleep.
    clock.restart();
    EXPECT_TRUE(waitForProcessEnd(pid, 150, 1000));
    // A single pause would take 1000 ms, so staying under 500 shows that the process is tested
    // before the first sleep.
    EXPECT_LT(clock.elapsed(), 500);
}

TEST(ScratchData, SelfTestDataSetAndSettings)
{
    const StoredData data = selfTestData();
    ASSERT_EQ(data.subscriptions.size(), 1);
    EXPECT_EQ(data.subscriptions[0].id, QStringLiteral("ui-subscription"));
    EXPECT_EQ(data.subscriptions[0].name, QStringLiteral("Тестовая подписка"));
    EXPECT_EQ(data.subscriptions[0].url, QStringLiteral("http://127.0.0.1:9/ui-subscription"));
    EXPECT_FALSE(data.subscriptions[0].autoUpdate);
    ASSERT_EQ(data.profiles.size(), 3);
    const QString names[] = {QStringLiteral("DE — Тестовый сервер"), QStringLiteral("NL — Второй сервер"),
                             QStringLiteral("Сервер добавлен вручную")};
    for (int i = 0; i < 3; ++i) {
        const Profile &p = data.profiles[i];
        EXPECT_EQ(p.id, QStringLiteral("ui-server-%1").arg(i));
        EXPECT_EQ(p.name, names[i]);
        // Servers 0 and 1 belong to the subscription; server 2 stands for one added by hand and
        // has an empty subscription id.
        EXPECT_EQ(p.subscriptionId, i < 2 ? QStringLiteral("ui-subscription") : QString());
        ASSERT_TRUE(p.outbound);
        EXPECT_EQ(p.outbound->address, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(p.outbound->port, 9);
        EXPECT_EQ(p.outbound->network, QStringLiteral("tcp"));
        EXPECT_EQ(p.outbound->security, QStringLiteral("none"));
        // Address and port are held twice, in the outbound and in the profile itself, and the two
        // must agree.
        EXPECT_EQ(p.address, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(p.port, 9);
    }
    EXPECT_EQ(data.selectedProfileId, QStringLiteral("ui-server-0"));
    // QJsonObject gives its keys sorted, so a setting added to the set has to go into this list at
    // its sorted place.
    EXPECT_EQ(selfTestSettings().keys(),
              (QStringList {SettingsKey::DesktopOnboarded, SettingsKey::Language, SettingsKey::Theme}));
}

// The scratch switch runs in the test's own /tmp, so it moves its own root.
// Why this process has no private namespaces, empty when it has them.
QString g_isolationProblem;

// Gives each test a user's data folder with three known files, and holds the two environment
// variables that the switch depends on for as long as the test lasts.
class ScratchSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: the tests delete, link and mount over scratchRoot(), which without
        // private namespaces would be the machine's real folder.
        TAVRINE_REQUIRE(g_isolationProblem.isEmpty(), "private namespaces: " + g_isolationProblem.toStdString());
        writeFile(m_data.dataDir() + QStringLiteral("/profiles.json"), R"({"profiles":[]})");
        writeFile(m_data.dataDir() + QStringLiteral("/settings.json"),
                  QJsonDocument(QJsonObject {{SettingsKey::Language, "ENGLISH"}}).toJson());
        writeFile(m_data.dataDir() + QStringLiteral("/routing.json"), "{}");
        m_appData.emplace("APPDATA", QFile::encodeName(m_data.path() + QStringLiteral("/appdata")));
    }

    TempDataDir m_data;
    // Declared after m_data, so it is destroyed before the folder that its value names. It is
    // filled in SetUp(), after the check for namespaces.
    std::optional<EnvOverride> m_appData;
    // Without a value the switch copies the user's files; a test that wants the self-test's own
    // data set puts its own override over this one.
    EnvOverride m_selfTest {"TAVRINE_SELFTEST", std::nullopt};
};

TEST_F(ScratchSwitch, TourCopiesTheUsersFilesAndNeverTouchesThem)
{
    const QByteArray before = readFile(m_data.dataDir() + QStringLiteral("/settings.json"));
    writeFile(scratchRoot() + QStringLiteral("/Tavrine/leftover.json"), "old run");
    useScratchData();
    EXPECT_EQ(qgetenv("APPDATA"), QFile::encodeName(scratchRoot()));
    const QString scratch = scratchRoot() + QStringLiteral("/Tavrine");
    EXPECT_EQ(readFile(scratch + QStringLiteral("/settings.json")), before);
    EXPECT_TRUE(QFile::exists(scratch + QStringLiteral("/profiles.json")));
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/traffic.json")));
    // The user's folder does have a routing.json, so its absence shows that chosen files are
    // copied, not the whole folder. No traffic.json was there to copy, and none is made up.
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/routing.json")));
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/leftover.json"))) << "every start begins afresh";
    // The mask keeps just the read bits of group and others, and neither may be set: mode 0700
    // passes, 0750 fails.
    EXPECT_EQ(QFile::permissions(scratchRoot()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    writeFile(scratch + QStringLiteral("/settings.json"),
              QJsonDocument(QJsonObject {{SettingsKey::Language, "RUSSIAN"}}).toJson());
    // Had the switch linked the file instead of copying it, the write above would have changed the
    // user's settings.
    EXPECT_EQ(readFile(m_data.dataDir() + QStringLiteral("/settings.json")), before);
}

TEST_F(ScratchSwitch, SelfTestWritesItsOwnDataSet)
{
    EnvOverride selfTest("TAVRINE_SELFTEST", "/tmp/report.txt");
    useScratchData();
    const QString scratch = scratchRoot() + QStringLiteral("/Tavrine");
    const QJsonObject settings = QJsonDocument::fromJson(readFile(scratch + QStringLiteral("/settings.json"))).object();
    // The whole object is compared, so nothing of the user's ENGLISH settings may be mixed in.
    EXPECT_EQ(settings, selfTestSettings());
    const StoredData stored =
        StoredData::fromJson(QJsonDocument::fromJson(readFile(scratch + QStringLiteral("/profiles.json"))).object());
    // The user's profiles.json has an empty list, so three profiles can only come from the
    // self-test's set.
    EXPECT_EQ(stored.profiles.size(), 3);
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/traffic.json")));
}

TEST_F(ScratchSwitch, ALinkAtTheRootGoesAndIsNotFollowed)
{
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(QStringLiteral("keep.txt")), "keep");
    // The real folder has to go first, since QFile::link() fails when the name is already taken.
    QDir(scratchRoot()).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), scratchRoot()));
    useScratchData();
    EXPECT_FALSE(QFileInfo(scratchRoot()).isSymLink());
    // Clearing the old root through the link would have deleted this file.
    EXPECT_EQ(readFile(elsewhere.filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));
    EXPECT_TRUE(QFile::exists(scratchRoot() + QStringLiteral("/Tavrine/settings.json")));
}

TEST_F(ScratchSwitch, ARootHeldByAnotherUserGetsNoCopies)
{
    // A folder that cannot be removed and belongs to someone else: a mount
    // point of another user's file system (this test has its own mounts).
    QDir(scratchRoot()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(scratchRoot()));
    // A mount point cannot be removed, and uid 65534 owns it. Mode 0777 lets this process write
    // there all the same, so a missing copy comes from a decision about the owner and not from a
    // failed write.
    TAVRINE_REQUIRE(
        mount("tmpfs", QFile::encodeName(scratchRoot()).constData(), "tmpfs", 0, "uid=65534,gid=65534,mode=0777") == 0,
        "a tmpfs mount owned by another user");
    useScratchData();
    // The program is still pointed away from the user's folder, even though no copies were made.
    EXPECT_EQ(qgetenv("APPDATA"), QFile::encodeName(scratchRoot()));
    EXPECT_FALSE(QFile::exists(scratchRoot() + QStringLiteral("/Tavrine/settings.json")));
    EXPECT_FALSE(QFile::exists(scratchRoot() + QStringLiteral("/Tavrine/profiles.json")));
    // Later tests in this process use the same root and need it as an ordinary folder again.
    umount(QFile::encodeName(scratchRoot()).constData());
}

TEST(ZoomWheel, NotchesStepsAndCarriedRemainders)
{
    // Made before the controller, so the temporary data folder is there for the controller's whole
    // life.
    TempDataDir data;
    AppController controller(false);
    auto *wheel = new ZoomWheel(&controller);
    QSignalSpy zoom(&controller, &AppController::zoomRequested);
    QObject target;
    // Hands the event straight to the filter, with no event loop between. Only the vertical angle
    // delta is set. A result of true means that the event is swallowed, false that it goes on to
    // its target.
    const auto send = [&](int delta, Qt::KeyboardModifiers modifiers, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        QWheelEvent event(QPointF(), QPointF(), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, phase, false);
        return wheel->eventFilter(&target, &event);
    };
    // Returns the steps asked for since the last call and empties the spy, so each check sees only
    // its own events.
    const auto steps = [&] {
        QList<int> out;
        for (const QList<QVariant> &e : std::as_const(zoom))
            out << e.first().toInt();
        zoom.clear();
        return out;
    };

    EXPECT_TRUE(send(120, Qt::ControlModifier));
    EXPECT_EQ(steps(), QList<int> {1});
    EXPECT_TRUE(send(360, Qt::ControlModifier)) << "a fast flick";
    // A notch is 120, so 360 comes out as three requests of 1 and not as one request of 3.
    EXPECT_EQ(steps(), (QList<int> {1, 1, 1}));
    EXPECT_TRUE(send(-120, Qt::ControlModifier));
    EXPECT_EQ(steps(), QList<int> {-1});

    // Touchpad deltas add up; the remainder carries within a scroll.
    for (int i = 0; i < 5; ++i)
        send(50, Qt::ControlModifier, i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate);
    // Five times 50 is 250: two steps of 120, with 10 left over.
    EXPECT_EQ(steps(), (QList<int> {1, 1}));
    send(30, Qt::ControlModifier, Qt::ScrollUpdate); // 40 so far
    EXPECT_TRUE(steps().isEmpty());
    // 40 + 80 is exactly 120, so one step goes out and nothing is carried on.
    send(80, Qt::ControlModifier, Qt::ScrollUpdate);
    EXPECT_EQ(steps(), QList<int> {1});

    send(100, Qt::ControlModifier, Qt::ScrollUpdate);
    // Without the fresh start the two hundreds would make 200 and give a step.
    send(100, Qt::ControlModifier, Qt::ScrollBegin); // a new scroll starts from 0
    EXPECT_TRUE(steps().isEmpty());
    EXPECT_FALSE(send(100, Qt::NoModifier)) << "a plain wheel scrolls";
    // Here too the 100 from before the plain wheel would have made 200 and a step, had it been
    // kept.
    send(100, Qt::ControlModifier); // the plain wheel emptied the sum
    EXPECT_TRUE(steps().isEmpty());

    QEvent other(QEvent::MouseMove);
    EXPECT_FALSE(wheel->eventFilter(&target, &other));
}

TEST(GraphicsVerdict, HoldsWhileTheDriverAndTheDisplayStayTheSame)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("graphics-check.json"));
    const QString driver = dir.filePath(QStringLiteral("libdriver.so"));
    writeFile(driver, "version 1");
    OpenGlProbe::Result answer;
    answer.usable = true;
    answer.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    answer.libraries = {driver};

    // Nothing has been remembered yet, and a missing file simply counts as no answer.
    EXPECT_FALSE(GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:1")));
    GraphicsVerdict::remember(file, QStringLiteral("DISPLAY=:1"), answer);
    const auto kept = GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:1"));
    // Must stop the test on failure, as the lines after it dereference the result.
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->usable);
    EXPECT_EQ(kept->renderer, answer.renderer);
    EXPECT_EQ(kept->libraries, answer.libraries);

    // Another display, or a driver that changed or went, asks for a new test.
    EXPECT_FALSE(GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:2")));
    // Longer than the first text, so the file's size differs even if both writes get the same time
    // stamp.
    writeFile(driver, "version 2 of the driver");
    EXPECT_FALSE(GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:1")));
    GraphicsVerdict::remember(file, QStringLiteral("DISPLAY=:1"), answer);
    // Shows that the new answer took the place of the stale one, so the miss after the removal
    // below is due to the removal alone.
    ASSERT_TRUE(GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:1")));
    QFile::remove(driver);
    EXPECT_FALSE(GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:1")));

    // A test that loaded nothing can't tell when its answer goes stale.
    answer.libraries.clear();
    GraphicsVerdict::remember(file, QStringLiteral("DISPLAY=:1"), answer);
    EXPECT_FALSE(GraphicsVerdict::remembered(file, QStringLiteral("DISPLAY=:1")));
}

TEST(AppFonts, TheSystemsEmojiFileOnlyWhenItIsTheSameFont)
{
    QTemporaryDir dir;
    const QString resource = QStringLiteral(":/linux/fonts/NotoColorEmoji.ttf");
    const qint64 size = QFileInfo(resource).size();
    // A resource that is not built in would have size 0, and the file made below would then be
    // empty as well.
    ASSERT_GT(size, 0);
    const QString same = dir.filePath(QStringLiteral("same.ttf"));
    const QString other = dir.filePath(QStringLiteral("other.ttf"));
    QFile sameFile(same);
    // Only the length matches: the file holds no font data, so its acceptance below rests on size,
    // not on content.
    ASSERT_TRUE(sameFile.open(QIODevice::WriteOnly) && sameFile.resize(size));
    writeFile(other, "not that font");
    EXPECT_EQ(AppFonts::emojiSource(same, resource), same);
    EXPECT_EQ(AppFonts::emojiSource(other, resource), resource);
    EXPECT_EQ(AppFonts::emojiSource(dir.filePath(QStringLiteral("missing.ttf")), resource), resource);
    // A folder in place of the file falls back to the built-in font, as a missing path does.
    EXPECT_EQ(AppFonts::emojiSource(dir.path(), resource), resource);
}

TEST(FirstFrame, WorkWaitsForTheFirstFrameOfAShownWindow)
{
    QQuickWindow window;
    window.resize(200, 100);
    window.setColor(Qt::darkBlue);
    int ran = 0;
    std::atomic<bool> framed {false};
    // frameSwapped can come from the render thread. The direct connection sets the flag there at
    // once, hence the atomic; a queued one might set it only after the waiting work had run.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { framed = true; }, Qt::DirectConnection);
    window.show();
    afterFirstFrame(&window, [&] {
        ++ran;
        EXPECT_TRUE(framed);
    });
    // Nothing has run inside the call itself, although the window was already shown.
    EXPECT_EQ(ran, 0);
    QElapsedTimer clock;
    clock.start();
    // No event loop runs under the test, so events are handled by hand until the work is done or
    // 2.5 seconds are over.
    while (ran == 0 && clock.elapsed() < 2500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ran, 1);
    // Later frames and the fallback timer don't run it again.
    window.update();
    // Keeps handling events long enough for a late second call to show up in the count.
    QTest::qWait(3200);
    EXPECT_EQ(ran, 1);

    QQuickWindow hidden;
    int hiddenRan = 0;
    afterFirstFrame(&hidden, [&] { ++hiddenRan; });
    afterFirstFrame(nullptr, [&] { ++hiddenRan; });
    // No frame can be waited for from a window not shown or from a null one, so both pieces of
    // work run inside the call; no events are handled in between.
    EXPECT_EQ(hiddenRan, 2);
}

int main(int argc, char **argv)
{
    // Done before QGuiApplication is made, so that whatever Qt opens or starts already finds the
    // private folders.
    const bool isolated = tavrine::test::isolateSystemFolders(&g_isolationProblem);
    // A platform chosen by the caller is kept. The variable has to be set before QGuiApplication,
    // which picks its platform while it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // also while the tests are listed
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Only a warning, because the other tests can run without namespaces; the ScratchSwitch
    // fixture checks the same reason for itself.
    if (!isolated)
        qWarning("tests that move the scratch folder need private namespaces: %s", qPrintable(g_isolationProblem));
    return RUN_ALL_TESTS();
}
