// The real tavrine program as the program tests run it: private data and
// desktop folders, the control socket as a client sees it, an X server of
// the test's own, and the processes a run leaves behind.
#pragma once

#include "ControlServer.h"
#include "EventWait.h"
#include "Isolation.h"

#include "Prerequisite.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/prctl.h>

namespace tavrine::test {

// Set by main() when the private namespaces could not be made.
inline QString g_isolationProblem;

inline QString programPath()
{
    return binaryDir() + QStringLiteral("/desktop/app/tavrine");
}

inline QJsonObject ask(const QJsonObject &request, int timeoutMs = 1000)
{
    QJsonObject reply;
    if (!ControlServer::ask(request, &reply, timeoutMs))
        return {};
    return reply;
}

inline QJsonObject state()
{
    return ask({{QStringLiteral("method"), QStringLiteral("state")}});
}

inline QList<qint64> descendantsOf(qint64 root)
{
    // A process that is gone reads as pid 0, whose descendants are every
    // process of the machine.
    if (root <= 0)
        return {};
    QList<qint64> found;
    QList<qint64> parents {root};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            if (ok && parentOf(pid) == parent && alive(pid)) {
                found << pid;
                parents << pid;
            }
        }
    }
    return found;
}

// Where a picture of the screen differs from one of the empty screen: the
// windows drawn on it (every second pixel looked at).
inline QRect drawnArea(const QImage &shot, const QImage &empty)
{
    QRect drawn;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            if (shot.pixel(x, y) != empty.pixel(x, y))
                drawn |= QRect(x, y, 2, 2);
        }
    }
    return drawn;
}

// An X server of the test's own; its display number is free because the
// test has private folders and a private network.
class XServer {
public:
    // Without -noreset the server starts over whenever its last client
    // leaves, and refuses the next one (the next program, a grab) until it
    // is back, which on a loaded machine takes long enough to be met.
    XServer()
    {
        // A test killed before its destructor ran leaves no server behind.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral(":7"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(5000)) {
            m_missing = "Xvfb (" + m_server.errorString().toStdString() + ")";
            return;
        }
        m_ok = waitFor([] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X7")); }, 10000);
    }
    ~XServer()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    bool ok() const { return m_ok; }
    // What kept the server from starting at all (it isn't installed), or
    // nothing.
    const std::string &missing() const { return m_missing; }
    QImage grab() const
    {
        const QString out = QDir::tempPath() + QStringLiteral("/screen.png");
        QProcess grabber;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
        grabber.setProcessEnvironment(env);
        grabber.start(binaryDir() + QStringLiteral("/desktop/app/tests/screen_grab"), {out});
        grabber.waitForFinished(10000);
        return QImage(out);
    }

private:
    QProcess m_server;
    bool m_ok = false;
    std::string m_missing;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVRINE_REQUIRE(g_isolationProblem.isEmpty(), "private namespaces: " + g_isolationProblem.toStdString());
        m_env = QProcessEnvironment::systemEnvironment();
        for (const QString &name : m_env.keys()) {
            if (name.startsWith(QLatin1String("TAVRINE_")) || name == QLatin1String("APPIMAGE"))
                m_env.remove(name);
        }
        m_env.insert(QStringLiteral("APPDATA"), m_root.path());
        m_env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("share")));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    void TearDown() override
    {
        for (const auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString dataDir() const { return m_root.filePath(QStringLiteral("Tavrine")); }
    // The user's data folder and desktop folders (not the caches of tools).
    QStringList userFolders() const
    {
        return {dataDir(), m_root.filePath(QStringLiteral("config")), m_root.filePath(QStringLiteral("share"))};
    }

    QProcess &start(const QStringList &args, const QProcessEnvironment &env, bool inputFromNull = false)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess &process = *m_processes.back();
        if (inputFromNull)
            process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(programPath(), args);
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }
    QProcess &startHeadless() { return start({QStringLiteral("--headless")}, m_env); }
    QProcessEnvironment windowed() const
    {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
        return env;
    }
    // Runs to its end; the exit code, or -1 when it did not end in time.
    int run(const QStringList &args, const QProcessEnvironment &env, int ms = 20000)
    {
        QProcess &process = start(args, env);
        if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, ms))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    bool answers() { return !state().isEmpty(); }
    bool ended(QProcess &process, int ms = 10000)
    {
        return waitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
    }

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The program suites' main(): private system folders first, before any
// thread starts; a test that needs them fails naming why they are missing.
inline int runIsolated(int argc, char **argv)
{
    if (!isolateSystemFolders(&g_isolationProblem))
        qWarning("%s", qPrintable(g_isolationProblem));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace tavrine::test
