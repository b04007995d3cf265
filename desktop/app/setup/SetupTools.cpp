/*
 * Finds and ends running copies of the program, runs helper programs with a time limit, and words
 * the notice for a failed service install. A process scan under a given root feeds both the
 * waiting and the signalling, so each step of a shutdown works from a fresh list instead of
 * remembered pids. Nothing is kept between calls. Failures come back as return values, with -1
 * standing for a helper that gave no usable exit code.
 */
#include "setup/SetupTools.h"

#include "lang/Lang.h"
#include "platform/CleanEnvironment.h"
#include "platform/WindowsSystem.h"
#include "shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

constexpr int StartTimeoutMs = 10000;
// Each wait for the copies to go: 30 looks 100 ms apart.
constexpr int EndLooks = 30;
constexpr int EndLookMs = 100;

bool waitUntilNoneRun(const QString &procRoot)
{
    // Looks before it sleeps, so with no copy running the caller goes on at once.
    for (int i = 0; i < EndLooks; ++i) {
        if (runningApps(procRoot).isEmpty())
            return true;
        QThread::msleep(EndLookMs);
    }
    return false;
}

void signalAll(const QString &procRoot, int signal)
{
    for (const qint64 pid : runningApps(procRoot))
        ::kill(pid_t(pid), signal);
}

} // namespace

QString versionFile()
{
    return QFileInfo(WindowsSystem::installedAppImage()).absolutePath() + QStringLiteral("/version");
}

QString desktopShortcutPath()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt can return an empty location; without the fallback the path would be "/Tavrine.desktop"
    // at the file system's root.
    if (desktop.isEmpty())
        desktop = QDir::homePath() + QStringLiteral("/Desktop");
    return desktop + QStringLiteral("/Tavrine.desktop");
}

int run(const QString &program, const QStringList &arguments, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Starting has its own limit, apart from `timeoutMs`. On this return `output` is left
    // untouched.
    if (!process.waitForStarted(StartTimeoutMs))
        return -1;
    const bool ended = process.waitForFinished(timeoutMs);
    if (!ended) {
        // A process still running reads as exit code 0 when its object
        // goes: end it here and say it failed.
        process.kill();
        // Reaps the killed process, so that `readAll` below still gets what it printed before the
        // end.
        process.waitForFinished(StartTimeoutMs);
    }
    // Filled after a crash or time-out too, so a caller can show what the program said.
    if (output)
        *output = QString::fromUtf8(process.readAll()).trimmed();
    if (!ended || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QList<qint64> runningApps(const QString &procRoot)
{
    QList<qint64> found;
    const qint64 own = ::getpid();
    const uid_t user = ::getuid();
    for (const QString &entry : QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Skips entries such as "self" or "sys", and this process, which would otherwise signal
        // itself in `stopApp`.
        if (!numeric || pid <= 0 || pid == own)
            continue;
        const QString folder = procRoot + QLatin1Char('/') + entry;
        QFile comm(folder + QStringLiteral("/comm"));
        // The kernel ends `comm` with a newline, hence the trim. A process that ended since the
        // listing fails to open and is skipped.
        if (!comm.open(QIODevice::ReadOnly) || QString::fromUtf8(comm.readAll()).trimmed() != QLatin1String("tavrine"))
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_uid == user)
            found << pid;
    }
    return found;
}

// Each harsher step is reached only when copies outlast the wait before it, up to about 3 s each.
void stopApp(const QString &procRoot)
{
    SingleInstance::forwardToRunning({QStringLiteral("--quit")});
    if (waitUntilNoneRun(procRoot))
        return;
    signalAll(procRoot, SIGTERM);
    if (waitUntilNoneRun(procRoot))
        return;
    signalAll(procRoot, SIGKILL);
}

QString pkexecHint(int code, bool gameMode)
{
    // Tested first, so in Game Mode this text wins over any code, 126 included.
    if (gameMode)
        return t(QStringLiteral("Служба не установлена: в игровом режиме пароль не запросить. Установите её в режиме "
                                "рабочего стола."),
                 QStringLiteral("The service isn't installed: Game Mode can't ask for a password. Install it in "
                                "Desktop Mode."));
    // pkexec exits with 126 when the password dialog is dismissed; other codes, such as -1, get
    // the general text below.
    if (code == 126)
        return t(QStringLiteral("Служба для режима TUN не установлена: пароль не введён. На Steam Deck его сначала "
                                "задают в Konsole командой passwd."),
                 QStringLiteral("The TUN service isn't installed: no password given. On a Steam Deck set one first "
                                "in Konsole with passwd."));
    return t(QStringLiteral("Служба для режима TUN не установлена. Её можно установить из приложения."),
             QStringLiteral("The TUN service isn't installed. You can install it from the app."));
}

} // namespace tavrine
