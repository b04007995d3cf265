/*
 * Decides whether the core client talks to the system service and runs the service's privileged
 * operations. refresh() goes from the unit file to a ping of the service and then to a hash
 * comparison, and sets the state from what it finds. install(), uninstall() and reset() each build
 * a line-feed-separated command, mark the manager busy and pass it to runElevated(), whose
 * callback clears the busy flag, refreshes the state and emits the outcome. The busy flag keeps
 * these three operations from overlapping, and lastError holds the reason to show when a result
 * signal reports a failure.
 */
#include "connection/ServiceManager.h"

#include "connection/CoreClient.h"
#include "connection/CoreStaging.h"
#include "connection/Neighbours.h"
#include "model/AppPaths.h"
#include "util/RemovePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <unistd.h>

namespace tavrine {

namespace {

// An unreadable file gives an empty array, which differs from any real digest, so isOutdatedAt()
// reports a difference when just one of the two files can't be read.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// "a, b and c".
QString listed(const QStringList &names, const QString &lastJoint)
{
    // One name is returned as it is and an empty list gives an empty string; only from two names
    // on is lastJoint used, so a, b, c with " and " becomes "a, b" + " and " + "c".
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + lastJoint + names.last();
}

} // namespace

// The full name is needed: inside the class, rootOwnedCore means the member, not the free function
// it starts with.
ServiceManager::ServiceManager(CoreClient *core, QObject *parent)
    : QObject(parent)
    , rootOwnedCore(&tavrine::rootOwnedCore)
    , m_core(core)
{ }

ServiceManager::~ServiceManager() = default;

bool ServiceManager::isInstalled()
{
    return isInstalledAt(UnitPath);
}

bool ServiceManager::isOutdated()
{
    return isOutdatedAt(UnitPath);
}

bool ServiceManager::isInstalledAt(const QString &unit)
{
    return QFile::exists(unit);
}

// Compares contents, not version numbers. Without an install directory or with either file absent
// there is nothing to compare, and the answer is false, not "outdated".
bool ServiceManager::isOutdatedAt(const QString &unit)
{
    const QString dir = AppPaths::serviceInstallDirFrom(unit);
    if (dir.isEmpty())
        return false;
    const QString installed = dir + QLatin1Char('/') + AppPaths::CoreExeName;
    const QString shipped = AppPaths::coreExe();
    if (!QFile::exists(installed) || !QFile::exists(shipped))
        return false;
    return sha256(installed) != sha256(shipped);
}

// Callers first check that the unit yields an install directory; with an empty one this would be a
// path directly under the root.
QString ServiceManager::installedCore() const
{
    return AppPaths::serviceInstallDirFrom(unitFile) + QLatin1Char('/') + AppPaths::CoreExeName;
}

void ServiceManager::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void ServiceManager::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// Without a unit file the state is set before this returns; otherwise it changes only when the
// ping is answered or fails, so callers can't read the new state right after the call.
void ServiceManager::refresh()
{
    if (!isInstalledAt(unitFile)) {
        m_core->useService(false);
        setState(NotInstalled);
        return;
    }
    // The guarded pointer covers an answer that arrives after the manager is gone.
    m_core->pingService(probeMs, [self = QPointer<ServiceManager>(this)](bool ok) {
        if (!self)
            return;
        // The client is switched before the state is announced, so a listener to stateChanged
        // already finds it on the right core. An outdated service that answers is still used.
        self->m_core->useService(ok);
        if (!ok)
            self->setState(Stopped);
        else
            self->setState(isOutdatedAt(self->unitFile) ? NeedsUpdate : Running);
    });
}

void ServiceManager::install()
{
    if (m_busy)
        return;
    // Said before the stage is made and a password asked for: without them
    // the service can't be installed, and "can't copy" would not say why.
    if (const QStringList missing = missingFromCore(AppPaths::coreDir()); !missing.isEmpty()) {
        const QString names = conn::t(listed(missing, QStringLiteral(" и ")), listed(missing, QStringLiteral(" and ")));
        conn::log(conn::LogTag::Service, true,
                  QStringLiteral("service install: ") + missing.join(QStringLiteral(", ")) + QStringLiteral(" missing in ")
                      + AppPaths::coreDir());
        lastError = conn::t(QStringLiteral("Службу не установить без %1 в %2"),
                            QStringLiteral("The service can't be installed without %1 in %2"))
                        .arg(names, AppPaths::coreDir());
        emit finished(false);
        return;
    }
    // Set before the copy is made, so each way out below has to clear it again before emitting
    // finished.
    setBusy(true);
    // A package's root-owned core installs itself from where it lies.
    if (const QString shipped = AppPaths::coreDir(); rootOwnedCore(shipped)) {
        // Line feeds separate the arguments because runElevated() splits on them; a path with
        // spaces thus stays one argument. The user id is passed along because the command itself
        // runs as root.
        const QString arguments = QStringList {shipped + QLatin1Char('/') + AppPaths::CoreExeName,
                                               QStringLiteral("-install"), shipped, QString::number(::getuid())}
                                      .join(QLatin1Char('\n'));
        runElevated(arguments, [this](int code) {
            setBusy(false);
            refresh();
            emit finished(code == 0);
        });
        return;
    }
    QString failed;
    // An empty path means the copy failed, and failed then names what couldn't be copied.
    const QString staging = stageCore(&failed);
    if (staging.isEmpty()) {
        const QString error = QStringLiteral("can't copy ") + failed;
        conn::log(conn::LogTag::Service, true, QStringLiteral("service install: ") + error);
        lastError = error;
        setBusy(false);
        emit finished(false);
        return;
    }
    const QString core = staging + QLatin1Char('/') + AppPaths::CoreExeName;
    const QString arguments =
        QStringList {core, QStringLiteral("-install"), staging, QString::number(::getuid())}.join(QLatin1Char('\n'));
    // The staged copy has to last until the elevated command ends, so it is removed here, whatever
    // the exit code. Busy is cleared before finished is emitted, so a listener may start the next
    // operation at once.
    runElevated(arguments, [this, staging](int code) {
        removePath(staging);
        setBusy(false);
        refresh();
        emit finished(code == 0);
    });
}

void ServiceManager::uninstall()
{
    if (m_busy)
        return;
    // No install directory means no installed core to run: for a removal that counts as success,
    // while reset() reports Failed in the same case.
    if (AppPaths::serviceInstallDirFrom(unitFile).isEmpty()) {
        refresh();
        emit finished(true);
        return;
    }
    setBusy(true);
    runElevated(installedCore() + QStringLiteral("\n-uninstall"), [this](int code) {
        setBusy(false);
        refresh();
        emit finished(code == 0);
    });
}

void ServiceManager::reset()
{
    if (m_busy)
        return;
    if (AppPaths::serviceInstallDirFrom(unitFile).isEmpty()) {
        emit resetFinished(Failed);
        return;
    }
    setBusy(true);
    runElevated(installedCore() + QStringLiteral("\n-reset"), [this](int code) {
        setBusy(false);
        refresh();
        // Negative codes come from runElevated() when no password was given. So 0 is Done, 2 is
        // Forced, -1 is Refused, and 1 or 3 is Failed.
        emit resetFinished(code == 0 ? Done : code == 2 ? Forced : code < 0 ? Refused : Failed);
    });
}

void ServiceManager::runElevated(const QString &arguments, std::function<void(int)> done)
{
    // Cleared first, so that a reason left by an earlier run isn't shown for this one.
    lastError.clear();
    const QStringList args = arguments.split(QLatin1Char('\n'));
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        lastError = conn::t(QStringLiteral("Нет pkexec (polkit): установите службу из терминала: sudo \"%1\" %2"),
                            QStringLiteral("No pkexec (polkit): install the service from a terminal: sudo \"%1\" %2"))
                        .arg(args.value(0), args.mid(1).join(QLatin1Char(' ')));
        // Reported from the event loop, as a real run would be, so that the caller's callback
        // doesn't run before this method has returned.
        QTimer::singleShot(0, this, [done]() { done(-1); });
        return;
    }
    auto *process = new QProcess(this);
    // Error output joins the normal output, so the readAll() below also gets the command's error
    // text.
    process->setProcessChannelMode(QProcess::MergedChannels);
    const QString command = args.value(1);
    // Reported once: by its end, or by a start that never happened.
    auto reported = std::make_shared<bool>(false);
    connect(process, &QProcess::finished, this,
            [this, process, command, done, reported](int exitCode, QProcess::ExitStatus status) {
        if (std::exchange(*reported, true))
            return;
        const QString output = QString::fromUtf8(process->readAll()).trimmed();
        process->deleteLater();
        conn::log(conn::LogTag::Service, false,
                  command
                      + QStringLiteral(": exit code %1%2")
                            .arg(exitCode)
                            .arg(output.isEmpty() ? QString() : QStringLiteral(", ") + output));
        if (exitCode == 0 && status == QProcess::NormalExit) {
            done(0);
            return;
        }
        // Tested before the exit codes, so in Game Mode its advice replaces the texts for 126 and
        // 127 and the command's own output.
        if (gameMode())
            lastError = conn::t(
                QStringLiteral("В игровом режиме пароль не запросить: установите службу в режиме рабочего стола"),
                QStringLiteral("Game Mode can't ask for a password: install the service in Desktop Mode"));
        else if (exitCode == 126)
            lastError =
                conn::t(QStringLiteral("Пароль не введён. На Steam Deck его сначала нужно задать: Konsole → passwd"),
                        QStringLiteral("No password given. On a Steam Deck set one first: Konsole → passwd"));
        else if (exitCode == 127)
            lastError = conn::t(QStringLiteral("Не удалось запросить пароль (нет агента polkit)"),
                                QStringLiteral("Couldn't ask for the password (no polkit agent)"));
        else if (!output.isEmpty())
            lastError = output.section(QLatin1Char('\n'), -1).trimmed();
        // The exit code means nothing after a crash, so the status is looked at first. 126 and 127
        // are pkexec's own codes for a missing authorization and become -1.
        if (status == QProcess::CrashExit)
            done(1);
        else if (exitCode == 126 || exitCode == 127)
            done(-1);
        else
            done(exitCode);
    });
    // pkexec found but not startable: a failed run with the reason, so that
    // the manager never stays busy.
    connect(process, &QProcess::errorOccurred, this,
            [this, process, command, done, reported](QProcess::ProcessError e) {
        // Other errors, such as a crash, are left to the finished handler. The order of the test
        // matters: they return before reported is set, or that handler would stay silent and busy
        // would never be cleared.
        if (e != QProcess::FailedToStart || std::exchange(*reported, true))
            return;
        lastError = process->errorString();
        conn::log(conn::LogTag::Service, true, command + QStringLiteral(": ") + lastError);
        process->deleteLater();
        done(1);
    });
    process->start(pkexec, args, QIODevice::ReadWrite);
}

} // namespace tavrine
