// What a proxy delay test of a long server list costs through the real
// program: headless, with the default delay settings, its servers imported
// from share links of four kinds (VLESS, VMess, Trojan, Shadowsocks) that
// point at one loopback engine server per kind, which sends every request
// to a loopback HTTP server. The bench asks for the test of every server
// through the control socket and prints the time until every server holds a
// result, and at the peak the engine processes and the resident size of the
// core and its children (the ideal is servers / concurrency x one delay, as
// tavrine_delay_bench measures it).
//
//   tavrine_proxy_delay_bench [servers=500,1000] [program]
//
// Targets: 1,000 servers under 10 s, at most 4 engine processes, under
// 150 MB; 500 servers within 1.1 x the ideal.
#include "BenchRun.h"
#include "BuiltPaths.h"
#include "EngineCheck.h"
#include "LoopbackPorts.h"
#include "importer/ShareLinkParser.h"
#include "model/Models.h"
#include "settings/SettingsKeys.h"
#include "shell/UserRuntimeFolder.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

const QString Uuid = QStringLiteral("7e3b9d24-51a6-4c8f-a2e0-6b1d9c4f3a57");
const QString Password = QStringLiteral("bench-secret");

struct Ports {
    int vless = 0, vmess = 0, trojan = 0, shadowsocks = 0;
};

// One engine with an inbound per kind, every connection to the HTTP server.
QJsonObject serverConfig(const Ports &p, int httpPort)
{
    const auto inbound = [](int port, const char *protocol, const QJsonObject &settings) {
        return QJsonObject {{"listen", "127.0.0.1"}, {"port", port}, {"protocol", protocol}, {"settings", settings}};
    };
    const QJsonArray uuidClients {QJsonObject {{"id", Uuid}}};
    return {
        {"log", QJsonObject {{"loglevel", "warning"}}},
        {"inbounds",
         QJsonArray {inbound(p.vless, "vless", {{"clients", uuidClients}, {"decryption", "none"}}),
                     inbound(p.vmess, "vmess", {{"clients", uuidClients}}),
                     inbound(p.trojan, "trojan", {{"clients", QJsonArray {QJsonObject {{"password", Password}}}}}),
                     inbound(p.shadowsocks, "shadowsocks",
                             {{"method", "aes-128-gcm"}, {"password", Password}, {"network", "tcp,udp"}})}},
        {"outbounds", QJsonArray {QJsonObject {
                          {"protocol", "freedom"},
                          {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(httpPort)}}}}}},
    };
}

QString link(int i, const Ports &p)
{
    const QString name = QStringLiteral("#Server%20%1").arg(i);
    switch (i % 4) {
    case 0:
        return QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none").arg(Uuid).arg(p.vless) + name;
    case 1: {
        const QJsonObject v {{"v", "2"}, {"ps", QStringLiteral("Server %1").arg(i)}, {"add", "127.0.0.1"},
                             {"port", QString::number(p.vmess)}, {"id", Uuid}, {"aid", "0"}, {"net", "tcp"},
                             {"type", "none"}, {"tls", ""}};
        return QStringLiteral("vmess://") + QJsonDocument(v).toJson(QJsonDocument::Compact).toBase64();
    }
    case 2:
        return QStringLiteral("trojan://%1@127.0.0.1:%2?security=none&type=tcp").arg(Password).arg(p.trojan) + name;
    default:
        return QStringLiteral("ss://")
            + QByteArray("aes-128-gcm:" + Password.toUtf8()).toBase64(QByteArray::Base64UrlEncoding
                                                                       | QByteArray::OmitTrailingEquals)
            + QStringLiteral("@127.0.0.1:%1").arg(p.shadowsocks) + name;
    }
}

bool writeData(const QString &dataDir, int servers, const Ports &ports, int httpPort)
{
    StoredData data;
    for (int i = 0; i < servers; ++i) {
        const auto parsed = ShareLinkParser::parse(link(i, ports));
        if (!parsed) {
            std::fprintf(stderr, "not read: %s\n", qPrintable(link(i, ports)));
            return false;
        }
        Profile profile;
        profile.id = QStringLiteral("server-%1").arg(i);
        profile.name = parsed->first;
        profile.outbound = parsed->second;
        data.profiles << profile;
    }
    data.selectedProfileId = QStringLiteral("server-0");
    QDir().mkpath(dataDir);
    saveJsonObject(dataDir + QStringLiteral("/profiles.json"), data.toJson());
    const QJsonObject settings {
        {SettingsKey::PingUrl, QStringLiteral("http://127.0.0.1:%1/generate_204").arg(httpPort)},
        {SettingsKey::PingOnOpen, false},
    };
    saveJsonObject(dataDir + QStringLiteral("/settings.json"), settings);
    return true;
}

// Answers every request with 204 on a thread of its own.
class Target : public QThread {
public:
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
        QList<QTcpSocket *> open;
        while (!isInterruptionRequested()) {
            server.waitForNewConnection(5);
            while (QTcpSocket *s = server.nextPendingConnection())
                open << s;
            for (QTcpSocket *s : std::as_const(open)) {
                s->waitForReadyRead(0);
                if (s->bytesAvailable() && s->readAll().contains("\r\n\r\n"))
                    s->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"), s->flush();
            }
            for (qsizetype k = open.size() - 1; k >= 0; --k)
                if (open[k]->state() != QAbstractSocket::ConnectedState) {
                    delete open[k];
                    open.removeAt(k);
                }
        }
        qDeleteAll(open);
    }
};

QString controlPath()
{
    return UserRuntimeFolder::find() + QStringLiteral("/tavrine-control.sock");
}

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
    while (!line.contains('\n') && clock.elapsed() < timeoutMs)
        if (socket.waitForReadyRead(100))
            line += socket.readAll();
    return QJsonDocument::fromJson(line.trimmed()).object();
}

// Servers with a result, and those still measured; failures by name.
std::pair<int, int> results(QStringList *failed = nullptr)
{
    int done = 0, running = 0;
    const QJsonArray groups = ask({{"method", "servers"}}, 30000).value("groups").toArray();
    for (const QJsonValue &group : groups)
        for (const QJsonValue &entry : group.toObject().value("servers").toArray()) {
            const QJsonValue ping = entry.toObject().value("ping");
            if (ping.isDouble())
                (ping.toInteger() == -2 ? running : done) += 1;
            if (failed && ping.isDouble() && ping.toInteger() < 0)
                *failed << entry.toObject().value("name").toString() + "=" + QString::number(ping.toInteger());
        }
    return {done, running};
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &c : f.readAll().split(' '))
                if (c.trimmed().toLongLong() > 0)
                    out << c.trimmed().toLongLong();
    }
    return out;
}

QString nameOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
}

long rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The core's tree under the program: its resident size and engines.
void sample(qint64 root, long &kb, int &engines)
{
    kb = 0;
    engines = 0;
    QList<qint64> todo;
    for (qint64 c : childrenOf(root))
        if (nameOf(c) == QLatin1String("tavrine-core"))
            todo << c;
    while (!todo.isEmpty()) {
        const qint64 p = todo.takeLast();
        kb += rssKb(p);
        engines += nameOf(p) == QLatin1String("tavrine-engine");
        todo << childrenOf(p);
    }
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolate();
    QList<int> lists;
    for (const QByteArray &n : QByteArray(argc > 1 ? argv[1] : "500,1000").split(','))
        lists << std::max(10, n.toInt());
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString::fromUtf8(TAVRINE_PROGRAM);
    QCoreApplication app(argc, argv);

    Target target;
    target.start();
    while (target.port == 0 && target.isRunning())
        QThread::msleep(10);
    const Ports ports {test::freePort(), test::freePort(), test::freePort(), test::freePort()};
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(test::enginePath(), {"-config", "stdin:"});
    if (!server.waitForStarted(5000)) {
        std::fprintf(stderr, "the engine server did not start\n");
        return 1;
    }
    server.write(QJsonDocument(serverConfig(ports, target.port)).toJson());
    server.waitForBytesWritten(5000); // no event loop runs here to send it
    server.closeWriteChannel();
    QThread::msleep(1000);
    if (server.state() != QProcess::Running) {
        std::fprintf(stderr, "the engine server ended: %s\n", server.readAllStandardOutput().constData());
        return 1;
    }

    for (const int port : {ports.vless, ports.vmess, ports.trojan, ports.shadowsocks}) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!probe.waitForConnected(2000)) {
            std::fprintf(stderr, "the engine server does not listen on %d\n", port);
            return 1;
        }
    }

    for (const int servers : std::as_const(lists)) {
        QTemporaryDir root;
        if (!writeData(root.filePath(QStringLiteral("Tavrine")), servers, ports, target.port))
            return 1;
        QProcessEnvironment env = bench::privateDataEnvironment(root);
        QProcess tavrine;
        tavrine.setProcessEnvironment(env);
        tavrine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tavrine.start(program, {QStringLiteral("--headless")});
        if (!tavrine.waitForStarted(5000))
            return 1;
        QElapsedTimer clock;
        clock.start();
        while (ask({{"method", "state"}}, 1000).isEmpty() && clock.elapsed() < 60000)
            QThread::msleep(100);
        if (ask({{"method", "state"}}, 1000).isEmpty()) {
            std::fprintf(stderr, "the program does not answer on %s\n", qPrintable(controlPath()));
            return 1;
        }
        QThread::msleep(3000); // the core's start is not the test's

        long peakKb = 0;
        int peakEngines = 0;
        std::atomic<bool> over {false};
        QThread *sampler = QThread::create([&] {
            while (!over) {
                long kb = 0;
                int engines = 0;
                sample(tavrine.processId(), kb, engines);
                peakKb = std::max(peakKb, kb);
                peakEngines = std::max(peakEngines, engines);
                QThread::msleep(10);
            }
        });
        sampler->start();
        clock.restart();
        ask({{"method", "ping"}}, 60000);
        int done = 0;
        while (clock.elapsed() < 120000) {
            const auto r = results();
            done = r.first;
            if (r.second == 0 && done >= servers)
                break;
            QThread::msleep(20);
        }
        const double wall = clock.elapsed() / 1000.0;
        QStringList failed;
        results(&failed);
        if (!failed.isEmpty())
            std::printf("  %lld not measured, such as %s\n", static_cast<long long>(failed.size()),
                        qPrintable(failed.mid(0, 8).join(QStringLiteral(", "))));
        over = true;
        sampler->wait();
        delete sampler;
        std::printf("%d servers: all measured in %.2f s (%d with a result), peak %d engines, core and children "
                    "%.1f MB resident\n",
                    servers, wall, done, peakEngines, peakKb / 1024.0);
        std::fflush(stdout);
        bench::endProgram(tavrine);
    }
    bench::endProgram(server);
    target.stop();
    return 0;
}
