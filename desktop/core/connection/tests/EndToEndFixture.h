// The pieces of the end-to-end suites: a real child tavrine-core run by the
// manager, a loopback engine VMess server that sends every connection to the
// test's own HTTP server, and a look at the processes under /proc.
#pragma once

#include "EngineCheck.h"
#include "ManagerFixture.h"
#include "Prerequisite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <csignal>

namespace tavrine::test {

inline const QString kClientId = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");

inline QString realCore()
{
    return binaryDir() + QStringLiteral("/native/libcore/cmd/tavrine-core/tavrine-core");
}

inline bool portAnswers(int port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(200);
}

// A signal to one process; never to a pid that would reach a process group
// or every process (0, -1 and below) or init.
inline bool signalProcess(qint64 pid, int signal)
{
    return pid > 1 && ::kill(pid_t(pid), signal) == 0;
}

// The file name of a process's executable; empty when it can't be read.
inline QString programOf(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

inline QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && parentOf(pid) == parent && alive(pid))
            pids << pid;
    }
    return pids;
}

// A VMess server stored as a whole engine configuration rather than a share
// link.
inline Profile vmessJsonProfile(int port)
{
    const QJsonObject config {
        {"outbounds",
         QJsonArray {
             QJsonObject {{"tag", "proxy"},
                          {"protocol", "vmess"},
                          {"settings",
                           QJsonObject {{"vnext",
                                         QJsonArray {QJsonObject {
                                             {"address", "127.0.0.1"},
                                             {"port", port},
                                             {"users",
                                              QJsonArray {QJsonObject {
                                                  {"id", kClientId}, {"alterId", 0}, {"security", "zero"}}}}}}}}}},
             QJsonObject {{"tag", "direct"}, {"protocol", "freedom"}}}},
    };
    Profile profile;
    profile.id = QStringLiteral("vmess-json");
    profile.name = QStringLiteral("Loopback VMess");
    profile.engineJson = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    profile.address = QStringLiteral("127.0.0.1");
    profile.port = port;
    return profile;
}

class EndToEnd : public ManagerFixture {
public:
    QProcess server;
    int serverPort = 0;

    void SetUp() override
    {
        ManagerFixture::SetUp();
        TAVRINE_REQUIRE(QFile::exists(realCore()), "tavrine-core built in this tree");
        TAVRINE_REQUIRE(QFileInfo(enginePath()).isExecutable(), "the engine " + enginePath().toStdString());
        core.setExecutable(realCore(), QFileInfo(realCore()).path());
        manager.monitoring().setStatsInterval(200);
    }

    void TearDown() override
    {
        ManagerFixture::TearDown();
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(3000);
        }
    }

    // A VMess server on loopback whose freedom outbound sends every
    // connection to the test's own HTTP server, whatever name was asked for.
    void startServer(int httpPort)
    {
        serverPort = freePort();
        const QJsonObject config {
            {"log", QJsonObject {{"loglevel", "warning"}}},
            {"inbounds",
             QJsonArray {QJsonObject {
                 {"listen", "127.0.0.1"},
                 {"port", serverPort},
                 {"protocol", "vmess"},
                 {"settings",
                  QJsonObject {{"clients", QJsonArray {QJsonObject {{"id", kClientId}, {"alterId", 0}}}}}}}}},
            {"outbounds",
             QJsonArray {
                 QJsonObject {{"protocol", "freedom"},
                              {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(httpPort)}}}}}},
        };
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(tavrine::test::enginePath(), {"-config", "stdin:"});
        ASSERT_TRUE(server.waitForStarted()) << enginePath().toStdString() << ": " << server.errorString().toStdString();
        server.write(QJsonDocument(config).toJson());
        server.closeWriteChannel();
        ASSERT_TRUE(waitUntil([&] { return portAnswers(serverPort); }, 10000)) << "the loopback VMess server";
    }
};

} // namespace tavrine::test
