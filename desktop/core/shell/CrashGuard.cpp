#include "shell/CrashGuard.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::CrashGuard {

namespace {

QString g_marker;
// Opened in advance: a damaged process only writes to it.
volatile int g_fd = -1;
QtMessageHandler g_previous = nullptr;

constexpr int MaxFrames = 48;

void writeText(int fd, const char *text)
{
    // Nothing can be done about a failed write while the process dies.
    [[maybe_unused]] const ssize_t written = write(fd, text, strlen(text));
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGSEGV:
        return "SIGSEGV";
    default:
        return "signal";
    }
}

// Only plain system calls on data that already exists: no Qt, no allocation.
void onSignal(int sig)
{
    const int fd = g_fd;
    if (fd >= 0) {
        writeText(fd, "signal ");
        writeText(fd, signalName(sig));
        writeText(fd, "\n");
        void *frames[MaxFrames];
        const int count = backtrace(frames, MaxFrames);
        backtrace_symbols_fd(frames, count, fd);
        fsync(fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const int fd = g_fd;
    if (type == QtFatalMsg && fd >= 0) {
        const QByteArray line = "qFatal: " + message.toUtf8() + '\n';
        [[maybe_unused]] const ssize_t written = write(fd, line.constData(), size_t(line.size()));
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

QString install(const QString &dir, const QString &version)
{
    g_marker = dir + QStringLiteral("/running.txt");

    QString report;
    QFile previous(g_marker);
    if (previous.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(previous.readAll()).trimmed();
        if (!text.isEmpty() && text.contains(QLatin1Char('\n')))
            report = text;
        previous.close();
    }

    // Private like the rest of the data folder; a marker left by an older
    // build may still be 0644, hence the fchmod.
    const int fd = ::open(QFile::encodeName(g_marker).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        const QByteArray first = QStringLiteral("Tavrine %1 on %2 (%3), started %4\n")
                                     .arg(version, QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(),
                                          QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                                     .toUtf8();
        writeText(fd, first.constData());
    }
    if (const int old = g_fd; old >= 0)
        close(old);
    g_fd = fd;

    for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        signal(sig, onSignal);
    // A second install (several controllers in one process) must not chain
    // the handler to itself, which would loop on the next message.
    if (const QtMessageHandler previous = qInstallMessageHandler(onMessage); previous != onMessage)
        g_previous = previous;
    return report;
}

void cleanExit()
{
    if (g_marker.isEmpty())
        return;
    const int fd = g_fd;
    g_fd = -1;
    if (fd >= 0)
        close(fd);
    QFile::remove(g_marker);
}

QString markerPath()
{
    return g_marker;
}

} // namespace tavrine::CrashGuard
