/*
 * Runs the core as a child process and turns its byte streams back into answered requests. A send
 * starts the process if needed, parks the callback and its timer in m_pending and writes the line;
 * readOutput splits the replies at newlines and hands them to finish. Timeouts, a process exit and
 * shutdown end in finish too, so an entry is answered once, by whichever comes first. The process
 * pointer and both buffers belong to one run and are renewed together in ensureStarted.
 */
#include "connection/ChildTransport.h"

#include "connection/CoreReply.h"
#include "connection/Neighbours.h"
#include "log/PrivateFile.h"
#include "log/Scrubber.h"
#include "model/AppPaths.h"

#include <QFile>
#include <QProcess>
#include <QTimer>

namespace tavrine {

namespace {

// A line of the console log is cut here: the engine can print a whole
// configuration on one line.
constexpr qsizetype MaxConsoleLine = 64 * 1024;
constexpr qint64 MaxConsoleBytes = 4'000'000;

} // namespace

ChildTransport::ChildTransport(QObject *parent)
    : CoreTransport(parent)
    , m_exePath(AppPaths::coreExe())
    , m_workDir(AppPaths::coreDir())
{ }

ChildTransport::~ChildTransport()
{
    // Runs while the members still exist, so waiting requests get their callbacks before the table
    // that holds them goes away.
    shutdown();
}

void ChildTransport::setExecutable(const QString &exe, const QString &dir)
{
    // Read at the next start: a child already running keeps the program it was started with.
    m_exePath = exe;
    m_workDir = dir;
}

bool ChildTransport::active() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void ChildTransport::send(qint64 id, const QString &method, const QByteArray &line, int timeoutMs, Reply done)
{
    QString error;
    if (!ensureStarted(error)) {
        // Delivered from the event loop, so done doesn't run before send has returned.
        QTimer::singleShot(0, this, [done, error]() { done({}, error); });
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timer knows only the id. A reply that arrives after the timeout finds no entry in finish
    // and is dropped.
    connect(timer, &QTimer::timeout, this,
            [this, id, method]() { finish(id, {}, method + QStringLiteral(": the core didn't answer in time")); });
    // Ids must be unique among the waiting requests: inserting one twice would replace the first
    // callback.
    m_pending.insert(id, Pending {std::move(done), timer});
    timer->start(timeoutMs);
    m_process->write(line);
}

bool ChildTransport::ensureStarted(QString &error)
{
    if (active())
        return true;
    if (m_stopping) {
        error = QStringLiteral("core stopped");
        return false;
    }
    if (!QFile::exists(m_exePath)) {
        error = m_exePath + QStringLiteral(" not found");
        return false;
    }
    // processEnded leaves the pointer set, so an ended process, or one that failed to start, is
    // replaced here at the next request.
    if (m_process) {
        // This can run inside the old process's own finished signal.
        m_process->disconnect(this);
        m_process->deleteLater();
        m_process = nullptr;
    }
    // Half a line left by the old child must not be glued to the first line of the new one.
    m_outputBuffer.clear();
    m_consoleBuffer.clear();
    // The console log is there from the start, owner-only before any line.
    appendPrivately(AppPaths::logsDir() + QStringLiteral("/core-console.log"), {}, MaxConsoleBytes);
    m_process = new QProcess(this);
    m_process->setProgram(m_exePath);
    m_process->setWorkingDirectory(m_workDir);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ChildTransport::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, [this]() { readConsole(false); });
    connect(m_process, &QProcess::finished, this, [this](int exitCode) { processEnded(exitCode); });
    m_process->start(QIODevice::ReadWrite);
    // Blocks the calling thread for up to 10 s, so that send can write to the child right
    // afterwards.
    if (!m_process->waitForStarted(10000)) {
        error = QStringLiteral("core not started: ") + m_process->errorString();
        return false;
    }
    conn::log(conn::LogTag::Core, false, QStringLiteral("core process started (pid %1)").arg(m_process->processId()));
    return true;
}

void ChildTransport::readOutput()
{
    if (!m_process)
        return;
    m_outputBuffer += m_process->readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_outputBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_outputBuffer.left(newline);
        // Removed before finish runs the callback, because that may send again and have
        // ensureStarted clear this buffer. An incomplete last line stays until its newline
        // arrives.
        m_outputBuffer.remove(0, newline + 1);
        const corereply::Parsed reply = corereply::parse(line);
        if (reply.object.isEmpty())
            continue;
        finish(corereply::integral(reply.object.value(QLatin1String("id")), -1),
               reply.object.value(QLatin1String("result")).toObject(), reply.error);
    }
}

void ChildTransport::readConsole(bool all)
{
    if (!m_process)
        return;
    m_consoleBuffer += m_process->readAllStandardError();
    // The engine quotes configuration values in its errors: they are
    // scrubbed before they reach the disk.
    QByteArray out;
    const auto take = [&](qsizetype length, qsizetype skip) {
        out += scrubEngineMessage(QString::fromUtf8(m_consoleBuffer.left(length))).toUtf8() + '\n';
        m_consoleBuffer.remove(0, length + skip);
    };
    qsizetype newline;
    // A newline beyond the limit ends this loop and leaves the line to the cutting loop. For
    // 150,000 bytes without a newline, two pieces of 65,536 are written and 18,928 bytes wait for
    // more.
    while ((newline = m_consoleBuffer.indexOf('\n')) >= 0 && newline <= MaxConsoleLine)
        take(newline, 1);
    while (m_consoleBuffer.size() > MaxConsoleLine)
        take(MaxConsoleLine, 0);
    if (all && !m_consoleBuffer.isEmpty())
        take(m_consoleBuffer.size(), 0);
    if (!out.isEmpty())
        appendPrivately(AppPaths::logsDir() + QStringLiteral("/core-console.log"), out, MaxConsoleBytes);
}

void ChildTransport::processEnded(int exitCode)
{
    readConsole(true);
    conn::log(conn::LogTag::Core, false, QStringLiteral("core process exited (%1)").arg(exitCode));
    failAllPending(QStringLiteral("core exited"));
    emit exited(exitCode);
}

void ChildTransport::failAllPending(const QString &error)
{
    // A copy of the ids, because finish erases entries and a callback may add new ones. Requests
    // added meanwhile aren't in the copy and aren't failed here.
    const QList<qint64> ids = m_pending.keys();
    for (qint64 id : ids)
        finish(id, {}, error);
}

void ChildTransport::finish(qint64 id, const QJsonObject &result, const QString &error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // The entry leaves the table before its callback runs, so a callback that sends again meets a
    // settled table. The timer is deleted later because this may be running inside its own timeout
    // signal.
    Pending pending = std::move(it.value());
    m_pending.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.done(result, error);
}

void ChildTransport::shutdown()
{
    if (!m_process)
        return;
    // Cut off first, so the exit below doesn't reach processEnded: no exited signal goes out, and
    // the callers hear "core stopped" instead of "core exited".
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        // A child core stops its engine and exits when its input ends.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    readConsole(true);
    // A caller woken here may ask again at once; no new child comes up for
    // it while this one is being put away.
    m_stopping = true;
    failAllPending(QStringLiteral("core stopped"));
    m_stopping = false;
    m_process->deleteLater();
    m_process = nullptr;
}

} // namespace tavrine
