// Start-up figures of the real program under Xvfb, with 1,000 stored
// servers: the time from starting the process to the first frame of its
// main window on the screen, and its resident memory 5 s after the start.
// Targets: under 600 ms and under 150 MB.
//
//   tavrine_startup_bench [runs]
//
// Run as root it works in private mount and network namespaces, so its X
// display and sockets never meet a running instance of the user's.
#include "BuiltPaths.h"
#include "BenchRun.h"
#include "Isolation.h"
#include "model/Models.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace tavrine;

namespace {

constexpr int Servers = 1000;
constexpr int Subscriptions = 10;

void writeData(const QString &dataDir)
{
    StoredData data;
    for (int s = 0; s < Subscriptions; ++s) {
        Subscription subscription;
        subscription.id = QStringLiteral("sub-%1").arg(s);
        subscription.name = QStringLiteral("Provider %1").arg(s);
        subscription.url = QStringLiteral("https://provider%1.example/sub").arg(s);
        data.subscriptions << subscription;
    }
    for (int i = 0; i < Servers; ++i) {
        Outbound outbound;
        outbound.address = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        outbound.port = 443;
        outbound.credential = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        outbound.security = QStringLiteral("tls");
        outbound.sni = QStringLiteral("server%1.example").arg(i);
        Profile profile;
        profile.id = QStringLiteral("server-%1").arg(i);
        profile.name = QStringLiteral("🇩🇪 Server %1").arg(i);
        profile.subscriptionId = QStringLiteral("sub-%1").arg(i % Subscriptions);
        profile.outbound = outbound;
        data.profiles << profile;
    }
    data.selectedProfileId = QStringLiteral("server-0");
    QDir().mkpath(dataDir);
    saveJsonObject(dataDir + QStringLiteral("/profiles.json"), data.toJson());
}

qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// The strip of the screen where the window's title strip is drawn (the
// window opens at the top left without a window manager); grabbing only it
// keeps the watch cheap, so it takes little from the program it times.
const QRect Strip(0, 0, 1120, 40);

// Whether most of the strip differs from `empty`.
bool windowDrawn(const QImage &shot, const QImage &empty)
{
    int changed = 0;
    int all = 0;
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4, ++all)
            changed += shot.pixel(x, y) != empty.pixel(x, y);
    }
    return changed * 2 > all;
}

struct Figures {
    qint64 firstFrameMs = -1;
    qint64 rssBytes = -1;
};

Figures runOnce(const QString &program, const QProcessEnvironment &env, QScreen *screen)
{
    const auto grab = [screen] {
        return screen->grabWindow(0, Strip.x(), Strip.y(), Strip.width(), Strip.height()).toImage();
    };
    const QImage empty = grab();
    QProcess tavrine;
    tavrine.setProcessEnvironment(env);
    tavrine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    tavrine.start(program, {});
    Figures figures;
    if (!tavrine.waitForStarted(5000))
        return figures;
    while (clock.elapsed() < 20000) {
        if (windowDrawn(grab(), empty)) {
            figures.firstFrameMs = clock.elapsed();
            break;
        }
        QThread::msleep(2);
    }
    while (clock.elapsed() < 5000)
        QThread::msleep(10);
    figures.rssBytes = residentBytes(tavrine.processId());
    bench::endProgram(tavrine);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolate();
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString program = QString::fromUtf8(TAVRINE_PROGRAM);

    QProcess xvfb;
    const QString display = bench::startXvfb(xvfb);
    if (display.isEmpty())
        return 1;
    qputenv("DISPLAY", display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);

    QTemporaryDir root;
    writeData(root.filePath(QStringLiteral("Tavrine")));
    QProcessEnvironment env = bench::privateDataEnvironment(root);

    QList<qint64> frames;
    QList<qint64> memory;
    for (int i = 0; i < runs; ++i) {
        const Figures figures = runOnce(program, env, QGuiApplication::primaryScreen());
        std::printf("run %d: first frame %lld ms, resident memory after 5 s %.1f MB\n", i + 1,
                    static_cast<long long>(figures.firstFrameMs), figures.rssBytes / 1048576.0);
        frames << figures.firstFrameMs;
        memory << figures.rssBytes;
    }
    std::sort(frames.begin(), frames.end());
    std::sort(memory.begin(), memory.end());
    std::printf("%d servers; median of %d runs: first frame %lld ms (target < 600), resident memory %.1f MB "
                "(target < 150)\n",
                Servers, runs, static_cast<long long>(frames[runs / 2]), memory[runs / 2] / 1048576.0);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
