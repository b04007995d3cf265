// What a proxy delay test of a long server list costs through the real
// program: headless, with the default delay settings, its servers imported
// from share links of four kinds (VLESS with REALITY and Vision, VMess,
// Trojan, Shadowsocks) that point at one loopback engine server per kind,
// which sends every request to a loopback HTTP server answering after a
// wait (a server's distance). The bench asks for the test of every server
// through the control socket and prints the time until every server holds a
// result, and at the peak the engine processes and the resident size of the
// core and its children.
//
// The ideal is what the list would cost if measuring servers side by side
// cost nothing: the program first measures a list of one server (median of
// five tests after one that starts the core's engines), and the ideal of N
// servers is N x that one delay / the default concurrency.
//
//   tavrine_proxy_delay_bench [servers=500,1000] [server wait ms=50] [program]
//
// With TAVRINE_BENCH_LOG set it prints the program's failed tests from its
// log; TAVRINE_BENCH_PROGRAM_CPUS=0,1 keeps the program and its children on
// those processors (a two-core machine) while the servers run elsewhere.
//
// Targets: 1,000 servers under 10 s, at most 4 engine processes, under
// 150 MB; 500 servers within 1.1 x the ideal.
#include "BenchRun.h"
#include "BuiltPaths.h"
#include "EngineCheck.h"
#include "LoopbackPorts.h"
#include "LoopbackServers.h"
#include "importer/ShareLinkParser.h"
#include "model/Models.h"
#include "settings/SettingsDefaults.h"
#include "settings/SettingsKeys.h"
#include "shell/UserRuntimeFolder.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <unistd.h>

using namespace tavrine;

namespace {

// One engine server per kind, each kind on a port of its own.
struct Servers {
    int ports[bench::Kinds] = {};
    bench::Reality reality;

    QJsonObject config(int httpPort) const
    {
        QJsonArray inbounds;
        for (int kind = 0; kind < bench::Kinds; ++kind)
            inbounds << bench::inboundOf(kind, ports[kind], reality);
        return bench::serverConfig(inbounds, httpPort);
    }
    QString link(int i) const { return bench::linkOf(i, ports[i % bench::Kinds], reality); }
};

bool writeData(const QString &dataDir, int servers, const Servers &s, int httpPort)
{
    StoredData data;
    for (int i = 0; i < servers; ++i) {
        const auto parsed = ShareLinkParser::parse(s.link(i));
        if (!parsed) {
            std::fprintf(stderr, "not read: %s\n", qPrintable(s.link(i)));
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

// The processors TAVRINE_BENCH_PROGRAM_CPUS lists ("0,1"), for the program
// and its core alone: a small machine's, while the servers use the rest.
cpu_set_t programCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QByteArray &cpu : qgetenv("TAVRINE_BENCH_PROGRAM_CPUS").split(','))
        if (bool ok = false; cpu.toInt(&ok) >= 0 && ok)
            CPU_SET(cpu.toInt(), &set);
    return set;
}

// The headless program on a data folder of its own, ended with the object.
class Program {
public:
    Program(const QString &path, int servers, const Servers &s, int httpPort)
    {
        if (!writeData(m_root.filePath(QStringLiteral("Tavrine")), servers, s, httpPort))
            return;
        m_process.setProcessEnvironment(bench::privateDataEnvironment(m_root));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([cpus = programCpus()] {
            if (CPU_COUNT(&cpus) > 0)
                ::sched_setaffinity(0, sizeof cpus, &cpus);
        });
        m_process.start(path, {QStringLiteral("--headless")});
        if (!m_process.waitForStarted(5000))
            return;
        QElapsedTimer clock;
        clock.start();
        while (ask({{"method", "state"}}, 1000).isEmpty() && clock.elapsed() < 60000)
            QThread::msleep(100);
        if (ask({{"method", "state"}}, 1000).isEmpty()) {
            std::fprintf(stderr, "the program does not answer on %s\n", qPrintable(controlPath()));
            return;
        }
        QThread::msleep(3000); // the core's start is not the test's
        m_ok = true;
    }
    ~Program()
    {
        bench::endProgram(m_process);
        // The program's log tells why a server was not measured.
        if (!qEnvironmentVariableIsSet("TAVRINE_BENCH_LOG"))
            return;
        for (QDirIterator logs(m_root.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
             logs.hasNext();) {
            QFile log(logs.next());
            if (log.open(QIODevice::ReadOnly))
                for (const QByteArray &line : log.readAll().split('\n'))
                    if (line.contains("[PING] ERROR"))
                        std::fprintf(stderr, "%s\n", line.constData());
        }
    }
    bool ok() const { return m_ok; }
    qint64 pid() const { return m_process.processId(); }

    // Asks for every server's test and waits until each holds a result;
    // the seconds it took, or a negative number when some never did. The
    // list is asked for only once the target has answered a request per
    // server (or a few times a second, should some fail): asked all the
    // time, its answers would take the program's processor from the test.
    double measureAll(int servers, const bench::Site &target)
    {
        const int before = target.answered();
        QElapsedTimer clock, sinceAsked;
        clock.start();
        ask({{"method", "ping"}}, 60000);
        sinceAsked.start();
        while (clock.elapsed() < 120000) {
            if (target.answered() - before >= servers || sinceAsked.elapsed() >= 250) {
                const auto [done, running] = results();
                if (running == 0 && done >= servers)
                    return clock.nsecsElapsed() / 1e9;
                sinceAsked.restart();
            }
            QThread::msleep(1);
        }
        return -1;
    }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    bool m_ok = false;
};

} // namespace

int main(int argc, char **argv)
{
    bench::isolate();
    QList<int> lists;
    for (const QByteArray &n : QByteArray(argc > 1 ? argv[1] : "500,1000").split(','))
        lists << std::max(10, n.toInt());
    const int waitMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
    const QString program = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString::fromUtf8(TAVRINE_PROGRAM);
    QCoreApplication app(argc, argv);
    const int concurrency = SettingsDefaults::table().value(SettingsKey::PingConcurrency).toInt();

    const test::TestCertificate borrowedCertificate = test::TestCertificate::make();
    if (borrowedCertificate.certificate.isNull()) {
        std::fprintf(stderr, "openssl made no certificate for the site REALITY borrows\n");
        return 1;
    }
    bench::Site target(waitMs, nullptr);
    bench::Site borrowed(0, &borrowedCertificate);
    target.start();
    borrowed.start();
    if (!target.listening() || !borrowed.listening()) {
        std::fprintf(stderr, "the loopback sites did not listen\n");
        return 1;
    }
    Servers servers;
    for (int &port : servers.ports)
        port = test::freePort();
    servers.reality = {borrowed.port(), bench::x25519()};
    if (servers.reality.keys.open.size() != 32) {
        std::fprintf(stderr, "no X25519 keys for REALITY\n");
        return 1;
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(test::enginePath(), {"-config", "stdin:"});
    if (!server.waitForStarted(5000)) {
        std::fprintf(stderr, "the engine server did not start\n");
        return 1;
    }
    server.write(QJsonDocument(servers.config(target.port())).toJson());
    server.waitForBytesWritten(5000); // no event loop runs here to send it
    server.closeWriteChannel();
    QThread::msleep(1000);
    if (server.state() != QProcess::Running) {
        std::fprintf(stderr, "the engine server ended: %s\n", server.readAllStandardOutput().constData());
        return 1;
    }
    for (const int port : servers.ports) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!probe.waitForConnected(2000)) {
            std::fprintf(stderr, "the engine server does not listen on %d\n", port);
            return 1;
        }
    }

    // One delay: a list of one server measured again and again by one
    // program, once its first test has started the core's engines.
    double oneDelay = 0;
    {
        Program one(program, 1, servers, target.port());
        if (!one.ok())
            return 1;
        one.measureAll(1, target);
        QList<double> single;
        for (int i = 0; i < 5; ++i)
            single << one.measureAll(1, target);
        std::sort(single.begin(), single.end());
        if (single.first() < 0) {
            std::fprintf(stderr, "a single server was not measured\n");
            return 1;
        }
        oneDelay = single[2];
    }
    std::printf("server wait %d ms, concurrency %d (the default); one delay (one server measured alone, median of "
                "5): %.1f ms; ideal = servers x one delay / %d\n",
                waitMs, concurrency, oneDelay * 1000, concurrency);
    std::fflush(stdout);

    int missed = 0;
    for (const int count : std::as_const(lists)) {
        Program tavrine(program, count, servers, target.port());
        if (!tavrine.ok())
            return 1;
        long peakKb = 0;
        int peakEngines = 0;
        std::atomic<bool> over {false};
        QThread *sampler = QThread::create([&] {
            while (!over) {
                long kb = 0;
                int engines = 0;
                sample(tavrine.pid(), kb, engines);
                peakKb = std::max(peakKb, kb);
                peakEngines = std::max(peakEngines, engines);
                QThread::msleep(10);
            }
        });
        sampler->start();
        const double wall = tavrine.measureAll(count, target);
        over = true;
        sampler->wait();
        delete sampler;
        QStringList failed;
        const int done = results(&failed).first;
        if (!failed.isEmpty())
            std::printf("  %lld not measured, such as %s\n", static_cast<long long>(failed.size()),
                        qPrintable(failed.mid(0, 8).join(QStringLiteral(", "))));
        missed += int(failed.size()) + (wall < 0);
        const double ideal = count * oneDelay / concurrency;
        std::printf("%d servers: all measured in %.2f s (%d with a result; ideal %.2f s, ratio %.2f), peak %d "
                    "engines, core and children %.1f MB resident\n",
                    count, wall, done, ideal, wall / ideal, peakEngines, peakKb / 1024.0);
        std::fflush(stdout);
    }
    bench::endProgram(server);
    target.stop();
    borrowed.stop();
    return missed > 0 ? 1 : 0;
}
