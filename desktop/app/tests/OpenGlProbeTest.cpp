// The OpenGL test in its child process, under Xvfb: the answer comes from
// the child and the driver it loads never enters this process, a held child
// loads nothing until it is let go, and a child that is cancelled or dies is
// reaped and answers "not usable". Its own main: the child must be forked
// before any application object exists, as in the program.
#include "startup/OpenGlProbe.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <link.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using tavrine::OpenGlProbe;

namespace {

// The arguments main received, once GoogleTest has removed its own flags. They are globals because
// QCoreApplication keeps a reference to argc and needs both to outlive it.
int g_argc = 0;
char **g_argv = nullptr;

// This process's children, zombies included, found by their parent in /proc.
QList<pid_t> children()
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // toInt clears the flag for names such as self or meminfo, so only numeric entries are
        // treated as processes.
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (number && tavrine::test::parentOf(pid) == getpid())
            found << pid;
    }
    return found;
}

bool isDriver(const QString &file)
{
    // Parts of names are matched because versions and folders differ: both libLLVM-15.so.1 and
    // swrast_dri.so count, wherever they are installed.
    return file.endsWith(QLatin1String("_dri.so")) || file.contains(QLatin1String("libLLVM"))
           || file.contains(QLatin1String("libgallium"));
}

QStringList driversLoadedHere()
{
    QStringList files;
    // dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and the list
    // travels through the void pointer.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const QString file = QString::fromLocal8Bit(info->dlpi_name);
            if (isDriver(file))
                static_cast<QStringList *>(out)->append(file);
            // Zero continues the walk; any other value would end it at the first object.
            return 0;
        },
        &files);
    return files;
}

// Reads another process's mappings, which dl_iterate_phdr cannot see. A maps file that cannot be
// opened also gives an empty list, so an empty answer means something only while the process is
// known to live.
QStringList driversMappedBy(pid_t pid)
{
    QStringList files;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // In a maps line the first slash starts the file path. Anonymous mappings have none and
        // are dropped by the check below. A file mapped in several segments is listed once for
        // each.
        const QString file = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && isDriver(file))
            files << file;
    }
    return files;
}

} // namespace

TEST(OpenGlProbeAnswer, ReadsBackWhatTheChildWrote)
{
    struct Case {
        const char *what;
        OpenGlProbe::Result result;
    };
    // The Cyrillic path shows that file names outside ASCII survive the round trip, and the
    // renderer of three spaces that nothing trims it.
    const Case cases[] = {
        {"usable, with its files",
         {true, "llvmpipe (LLVM 15.0.6, 256 bits)",
          {QStringLiteral("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"), QStringLiteral("/opt/драйвер/libGL.so.1")}}},
        {"not usable, nothing loaded", {false, "", {}}},
        {"a renderer name with spaces only", {true, "   ", {}}},
    };
    for (const Case &c : cases) {
        const OpenGlProbe::Result back = OpenGlProbe::decode(OpenGlProbe::encode(c.result));
        EXPECT_EQ(back.usable, c.result.usable) << c.what;
        EXPECT_EQ(back.renderer, c.result.renderer) << c.what;
        EXPECT_EQ(back.libraries, c.result.libraries) << c.what;
    }
    // A child that died wrote nothing.
    const OpenGlProbe::Result none = OpenGlProbe::decode(QByteArray());
    EXPECT_FALSE(none.usable);
    EXPECT_TRUE(none.renderer.isEmpty());
}

TEST(OpenGlProbeAnswer, SoftwareWhenUnusableOrACpuRasteriserNotChosen)
{
    struct Case {
        bool usable;
        const char *renderer;
        bool openGlChosen;
        bool software;
    };
    // An unusable OpenGL means software even when OpenGL was chosen; a CPU rasteriser means it
    // only when not chosen. The radeonsi row guards the name match: its renderer mentions LLVM, as
    // llvmpipe's does, yet it is a real GPU.
    const Case cases[] = {
        {false, "", false, true},
        {false, "", true, true},
        {true, "llvmpipe (LLVM 15.0.6, 256 bits)", false, true},
        {true, "llvmpipe (LLVM 15.0.6, 256 bits)", true, false},
        {true, "softpipe", false, true},
        {true, "Mesa DRI swrast", false, true},
        {true, "AMD Custom GPU 0405 (radeonsi, vangogh, LLVM 15.0.6)", false, false},
    };
    for (const Case &c : cases) {
        OpenGlProbe::Result result;
        result.usable = c.usable;
        result.renderer = c.renderer;
        EXPECT_EQ(OpenGlProbe::useSoftware(result, c.openGlChosen), c.software)
            << c.renderer << " chosen " << c.openGlChosen;
    }
}

TEST(OpenGlProbeChild, AnswersWhileTheDriverStaysOutOfThisProcess)
{
    OpenGlProbe probe;
    probe.start(g_argc, g_argv);
    ASSERT_TRUE(probe.started());
    const OpenGlProbe::Result result = probe.result();
    ASSERT_TRUE(result.usable) << "Xvfb offers OpenGL through Mesa";
    EXPECT_TRUE(result.renderer.contains("llvmpipe") || result.renderer.contains("softpipe")) << result.renderer.constData();
    EXPECT_TRUE(OpenGlProbe::useSoftware(result, false));
    // Proves that the child did load a driver; without this, finding none in this process would
    // show nothing.
    const bool loadedADriver = std::any_of(result.libraries.begin(), result.libraries.end(), isDriver);
    EXPECT_TRUE(loadedADriver) << result.libraries.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(driversLoadedHere().isEmpty()) << driversLoadedHere().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(children().isEmpty()) << "the child is reaped";
    // The answer is kept: asking again starts nothing.
    EXPECT_EQ(probe.result().renderer, result.renderer);
}

TEST(OpenGlProbeChild, AHeldChildLoadsNothingUntilItIsLetGo)
{
    OpenGlProbe probe;
    probe.start(g_argc, g_argv, true);
    ASSERT_TRUE(probe.started());
    const QList<pid_t> held = children();
    ASSERT_EQ(held.size(), 1);
    // Gives a child that ignored the hold time to load its driver and be caught by the checks
    // below.
    usleep(300 * 1000);
    // With WNOHANG, 0 means the child exists and has not ended. This comes before the maps check,
    // since a dead child would have no mappings either.
    EXPECT_EQ(waitpid(held.first(), nullptr, WNOHANG), 0) << "it still waits";
    EXPECT_TRUE(driversMappedBy(held.first()).isEmpty());

    probe.release();
    const OpenGlProbe::Result result = probe.result();
    EXPECT_TRUE(result.usable);
    EXPECT_FALSE(result.libraries.isEmpty());
    EXPECT_TRUE(children().isEmpty());
}

TEST(OpenGlProbeChild, ACancelledOrDeadChildIsReapedAndAnswersNotUsable)
{
    {
        OpenGlProbe probe;
        probe.start(g_argc, g_argv, true);
        ASSERT_EQ(children().size(), 1);
        // The check follows at once and counts zombies, so cancel has to reap the child before it
        // returns.
        probe.cancel();
        EXPECT_TRUE(children().isEmpty());
    }
    {
        OpenGlProbe probe;
        probe.start(g_argc, g_argv, true);
        const QList<pid_t> held = children();
        ASSERT_EQ(held.size(), 1);
        // Killed while held: letting it go must not raise SIGPIPE here.
        ASSERT_EQ(kill(held.first(), SIGKILL), 0);
        // Lets the kill take effect, so that result meets a child that is already dead. No release
        // is called first: result is asked while the probe is still held.
        usleep(100 * 1000);
        const OpenGlProbe::Result result = probe.result();
        EXPECT_FALSE(result.usable);
        EXPECT_TRUE(result.renderer.isEmpty());
        EXPECT_TRUE(children().isEmpty());
    }
    {
        // Going out of scope held ends the child too.
        OpenGlProbe probe;
        probe.start(g_argc, g_argv, true);
        ASSERT_EQ(children().size(), 1);
    }
    EXPECT_TRUE(children().isEmpty());
}

// Last: once an application object has existed, no more children are forked.
TEST(OpenGlProbeChild, TheAnswerArrivesThroughTheEventLoop)
{
    OpenGlProbe probe;
    // The child is forked here, before the QCoreApplication below, and held. It is let go only
    // once the application exists, so its answer can be delivered through that event loop.
    probe.start(g_argc, g_argv, true);
    ASSERT_TRUE(probe.started());
    QCoreApplication app(g_argc, g_argv);
    std::optional<OpenGlProbe::Result> answer;
    probe.release();
    probe.whenAnswered([&](const OpenGlProbe::Result &result) {
        answer = result;
        QCoreApplication::quit();
    });
    EXPECT_FALSE(answer) << "the answer waits for the event loop";
    // Ends the loop if no answer comes, leaving answer empty for the assertion below instead of
    // hanging the test.
    QTimer::singleShot(60 * 1000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    ASSERT_TRUE(answer) << "no answer within a minute";
    EXPECT_TRUE(answer->usable);
    EXPECT_TRUE(children().isEmpty());
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Copied after InitGoogleTest, which removes the flags it recognises and lowers argc; copied
    // earlier, the count would no longer match the array.
    g_argc = argc;
    g_argv = argv;
    return RUN_ALL_TESTS();
}
