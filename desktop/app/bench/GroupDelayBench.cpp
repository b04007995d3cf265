// What a delay test of a large subscription costs the desktop program: the
// real program under Xvfb, its window open on the server list, with one
// subscription of 10,000 servers that all point at a loopback port which
// accepts at once. The bench asks for the group's test through the control
// socket and prints, for each program given and each list order, the
// results per second and the desktop process's processor use (one core =
// 100 %) while the test runs. Connections the loopback port accepts are the
// tests the core made; the results the program holds are counted once at
// the end through the control socket.
// Target: the desktop's processor use stays well under one core and does
// not grow with the list.
//
//   tavrine_group_delay_bench [servers=10000] [seconds=30] [program...]
//
// Give two programs (an older build and this one) to have both figures
// from one run. Run as root it works in private mount and network
// namespaces, so its display, sockets and ports never meet anyone else's.
#include "BuiltPaths.h"
#include "BenchRun.h"
#include "Isolation.h"
#include "model/Models.h"
#include "settings/SettingsKeys.h"
#include "shell/UserRuntimeFolder.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <unistd.h>

using namespace tavrine;

namespace {

const QString Group = QStringLiteral("bench");

void writeData(const QString &dataDir, int servers, quint16 port, const QString &sort)
{
    StoredData data;
    Subscription subscription;
    subscription.id = Group;
    subscription.name = QStringLiteral("Bench provider");
    subscription.url = QStringLiteral("https://provider.example/sub");
    data.subscriptions << subscription;
    for (int i = 0; i < servers; ++i) {
        Outbound outbound;
        outbound.address = QStringLiteral("127.0.0.1");
        outbound.port = port;
        outbound.credential = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        outbound.security = QStringLiteral("tls");
        outbound.sni = QStringLiteral("server%1.example").arg(i);
        Profile profile;
        profile.id = QStringLiteral("server-%1").arg(i);
        profile.name = QStringLiteral("🇩🇪 Server %1").arg(i);
        profile.subscriptionId = Group;
        profile.outbound = outbound;
        data.profiles << profile;
    }
    data.selectedProfileId = QStringLiteral("server-0");
    QDir().mkpath(dataDir);
    saveJsonObject(dataDir + QStringLiteral("/profiles.json"), data.toJson());
    const QJsonObject settings {
        {SettingsKey::PingType, QStringLiteral("TCP")},
        {SettingsKey::SubSort, sort},
        {SettingsKey::DesktopStartMinimized, false},
        {SettingsKey::PingOnOpen, false},
    };
    saveJsonObject(dataDir + QStringLiteral("/settings.json"), settings);
}

// Accepts and drops connections on a thread of its own, counting them: the
// servers' side of the test is not the desktop's work.
class Target : public QThread {
public:
    std::atomic<int> accepted {0};
    std::atomic<quint16> port {0};

    void stop()
    {
        requestInterruption();
        wait();
    }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return;
        port = server.serverPort();
        while (!isInterruptionRequested()) {
            if (!server.waitForNewConnection(50))
                continue;
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++accepted;
                socket->abort();
                delete socket;
            }
        }
    }
};

// User and system time of a process in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis: state is field 3,
    // utime and stime are 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

QString controlPath()
{
    return UserRuntimeFolder::find() + QStringLiteral("/tavrine-control.sock");
}

// One request over the control socket; an empty object when nobody answered.
QJsonObject ask(const QJsonObject &request, int timeoutMs = 5000)
{
    QLocalSocket socket;
    socket.connectToServer(controlPath());
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.contains('\n') && clock.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(100))
            line += socket.readAll();
    }
    return QJsonDocument::fromJson(line.trimmed()).object();
}

struct Figures {
    bool ok = false;
    double seconds = 0;
    int tested = 0;     // connections the loopback port took
    int measured = 0;   // servers holding a result at the end
    double desktopCpu = 0; // per cent of one core
    qint64 queuedMs = 0; // until the program answered the request
};

Figures runOnce(const QString &program, const QProcessEnvironment &env, Target &target, int servers, int seconds)
{
    Figures figures;
    QProcess tavrine;
    tavrine.setProcessEnvironment(env);
    tavrine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavrine.start(program, {});
    if (!tavrine.waitForStarted(5000))
        return figures;
    QElapsedTimer clock;
    clock.start();
    while (ask({{QStringLiteral("method"), QStringLiteral("state")}}, 1000).isEmpty() && clock.elapsed() < 60000)
        QThread::msleep(100);
    std::fprintf(stderr, "note: %s answered after %lld ms\n", qPrintable(program),
                 static_cast<long long>(clock.elapsed()));
    // The window's first frames and the core's start are not the test's.
    QThread::msleep(4000);

    const int before = target.accepted;
    const qint64 ticks = cpuTicks(tavrine.processId());
    clock.restart();
    // The answer comes once the tests are queued; a slow start is part of
    // the test's time.
    if (ask({{QStringLiteral("method"), QStringLiteral("ping")}, {QStringLiteral("group"), Group}}, 60000).isEmpty())
        return figures;
    figures.queuedMs = clock.elapsed();
    while (clock.elapsed() < seconds * 1000 && target.accepted - before < servers)
        QThread::msleep(20);
    figures.seconds = clock.elapsed() / 1000.0;
    figures.desktopCpu =
        100.0 * double(cpuTicks(tavrine.processId()) - ticks) / double(sysconf(_SC_CLK_TCK)) / figures.seconds;
    figures.tested = target.accepted - before;
    // Let the last answers land before they are counted.
    QThread::msleep(500);
    const QJsonArray groups = ask({{QStringLiteral("method"), QStringLiteral("servers")}}, 60000)
                                  .value(QStringLiteral("groups"))
                                  .toArray();
    for (const QJsonValue &group : groups) {
        for (const QJsonValue &entry : group.toObject().value(QStringLiteral("servers")).toArray()) {
            const QJsonValue ping = entry.toObject().value(QStringLiteral("ping"));
            figures.measured += ping.isDouble() && ping.toInteger() != -2;
        }
    }
    figures.ok = true;
    bench::endProgram(tavrine);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolate();
    const int servers = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 10000;
    const int seconds = argc > 2 ? std::max(5, QByteArray(argv[2]).toInt()) : 30;
    QStringList programs;
    for (int i = 3; i < argc; ++i)
        programs << QString::fromLocal8Bit(argv[i]);
    if (programs.isEmpty())
        programs << QString::fromUtf8(TAVRINE_PROGRAM);

    QProcess xvfb;
    const QString display = bench::startXvfb(xvfb);
    if (display.isEmpty())
        return 1;
    QCoreApplication app(argc, argv);

    Target target;
    target.start();
    while (target.port == 0 && target.isRunning())
        QThread::msleep(10);
    if (target.port == 0) {
        std::fprintf(stderr, "no loopback port\n");
        return 1;
    }

    int failed = 0;
    for (const QString &sort : {QStringLiteral("NONE"), QStringLiteral("PING")}) {
        for (const QString &program : std::as_const(programs)) {
            QTemporaryDir root;
            writeData(root.filePath(QStringLiteral("Tavrine")), servers, target.port, sort);
            QProcessEnvironment env = bench::privateDataEnvironment(root);
            env.insert(QStringLiteral("DISPLAY"), display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            const Figures f = runOnce(program, env, target, servers, seconds);
            if (!f.ok) {
                std::printf("%s: the program did not take the request\n", qPrintable(program));
                ++failed;
                continue;
            }
            std::printf("%s\n  %d servers, order %s: %.1f results/s (%d tested in %.1f s, %d held), "
                        "desktop CPU %.0f %% of a core, %.2f ms of it per result; the request answered in %lld ms\n",
                        qPrintable(program), servers, qPrintable(sort), f.tested / f.seconds, f.tested, f.seconds,
                        f.measured, f.desktopCpu, f.tested > 0 ? f.desktopCpu * 10.0 * f.seconds / f.tested : 0.0,
                        static_cast<long long>(f.queuedMs));
            std::fflush(stdout);
        }
    }
    target.stop();
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return failed > 0 ? 1 : 0;
}
