/*
 * Gathers the installer's options from the command line and from what is already installed, then
 * carries out one run with them. install() copies the options, hands work() or removal() to a
 * worker thread and gets the error text back through a queued finish(), which settles the state.
 * runQuietly() takes the same jobs on the calling thread and turns their result into an exit code.
 * Setters touch only m_options, while a job reads the m_run copy.
 */
#include "setup/Setup.h"

#include "connection/ServiceManager.h"
#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "model/Version.h"
#include "platform/CleanEnvironment.h"
#include "platform/WindowsSystem.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "setup/SetupTools.h"
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

namespace tavrine {

namespace {

constexpr int ListenerWaitMs = 50;

// The settings file as it is now, copied so that nothing the map does
// reaches the user's own.
QString settingsCopy(const QTemporaryDir &folder)
{
    const QString copy = folder.filePath(QStringLiteral("settings.json"));
    // Without a settings file the copy fails, and the returned path names a file that doesn't
    // exist.
    QFile::copy(Settings::defaultPath(), copy);
    return copy;
}

} // namespace

// m_settingsCopy is declared before m_settings, so the folder exists when the copy is made and
// outlives the Settings reading from it. Keep that order.
Setup::Setup(const QStringList &args, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<Settings>(settingsCopy(m_settingsCopy)))
{
    unitFile = ServiceManager::UnitPath;
    gameMode = &WindowsSystem::gameMode;
    systemPackage = WindowsSystem::systemPackage();
    m_verySilent = args.contains(QuietArg);
    m_options.silent = m_verySilent || args.contains(QStringLiteral("--silent"));
    m_options.uninstalling = args.contains(QStringLiteral("--uninstall"));
    Lang::setRussian(Lang::russianFor(m_settings->text(SettingsKey::Language)));
    m_settings->insert(SettingsKey::Theme, QStringLiteral("SYSTEM"));
    m_settings->insert(SettingsKey::ThemeColors, QString());

    const QString installed = WindowsSystem::installedAppImage();
    // absolutePath() doesn't resolve links, so removal() can still see that the folder itself is
    // one.
    m_options.installDir = QFileInfo(installed).absolutePath();
    if (QFileInfo::exists(installed)) {
        QFile file(versionFile());
        // "?" means a program is there but its version file can't be opened; with no program the
        // string stays empty.
        m_installedVersion =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QStringLiteral("?");
        // Over an existing install, a shortcut that is missing starts switched off instead of at
        // the default true.
        m_options.desktopShortcut = QFileInfo::exists(desktopShortcutPath());
        m_options.startMenuShortcut = QFileInfo::exists(WindowsSystem::desktopEntryPath());
    }
}

Setup::~Setup()
{
    // The job uses this object's members, so destruction blocks until it ends, however long that
    // takes.
    if (m_worker)
        m_worker->wait();
}

QString Setup::version() const
{
    return QString::fromLatin1(AppVersion);
}

void Setup::setFlag(bool Options::*flag, bool on)
{
    if (m_options.*flag == on)
        return;
    m_options.*flag = on;
    emit optionsChanged();
}

void Setup::setDesktopShortcut(bool on)
{
    setFlag(&Options::desktopShortcut, on);
}

void Setup::setStartMenuShortcut(bool on)
{
    setFlag(&Options::startMenuShortcut, on);
}

void Setup::setResetSettings(bool on)
{
    setFlag(&Options::resetSettings, on);
}

void Setup::setRemoveData(bool on)
{
    setFlag(&Options::removeData, on);
}

bool Setup::systemDark() const
{
    return WindowsSystem::systemDark();
}

QString Setup::systemAccent() const
{
    return WindowsSystem::systemAccent();
}

void Setup::setDarkTitleBar(QObject *, bool) { }

void Setup::chooseFolder() { }

void Setup::prepareWindow(QObject *) { }

void Setup::install()
{
    // "installing" covers a removal too. A finished or failed run may be started again.
    if (m_state == QLatin1String("installing"))
        return;
    m_state = QStringLiteral("installing");
    m_error.clear();
    m_notice.clear();
    emit stateChanged();
    setProgress(0, t(QStringLiteral("Подготовка…"), QStringLiteral("Getting ready…")));
    m_run = m_options;
    m_worker = QThread::create([this] {
        const QString error = m_run.uninstalling ? removal() : work();
        // Queued behind the job's own progress and notice calls, so finish() comes last.
        QMetaObject::invokeMethod(this, [this, error] { finish(error); }, Qt::QueuedConnection);
    });
    connect(m_worker.data(), &QThread::finished, m_worker.data(), &QObject::deleteLater);
    m_worker->start();
}

int Setup::runQuietly()
{
    m_run = m_options;
    // A quiet removal removes and starts nothing afterwards.
    if (m_run.uninstalling)
        return removal().isEmpty() ? 0 : 1;
    if (!work().isEmpty())
        return 1;
    launch();
    return 0;
}

void Setup::finish(const QString &errorText)
{
    m_error = errorText;
    m_state = errorText.isEmpty() ? QStringLiteral("done") : QStringLiteral("failed");
    // A failed run keeps the progress and status it stopped at.
    if (errorText.isEmpty())
        setProgress(1, t(QStringLiteral("Готово"), QStringLiteral("Done")));
    emit stateChanged();
}

void Setup::setProgress(double value, const QString &text)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, value, text] { setProgress(value, text); }, Qt::QueuedConnection);
        return;
    }
    m_progress = value;
    // An empty text moves the bar and keeps the last status, as removal() does at 0.99.
    if (!text.isEmpty())
        m_status = text;
    emit progressChanged();
}

void Setup::setNotice(const QString &text)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text] { setNotice(text); }, Qt::QueuedConnection);
        return;
    }
    // No signal here: the stateChanged from finish() announces the notice.
    m_notice = text;
}

void Setup::launch()
{
    QProcess process;
    process.setProgram(WindowsSystem::installedAppImage());
    process.setWorkingDirectory(QDir::homePath());
    process.setProcessEnvironment(cleanEnvironment());
    process.startDetached();
}

// An accepted connection to the single-instance socket counts as the window being up. Nothing is
// sent, and a call waits at most ListenerWaitMs for the connection.
bool Setup::appWindowShown() const
{
    const QString name = SingleInstance::name();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(ListenerWaitMs);
}

void Setup::quit()
{
    // A run that ended "done" with a notice still exits with 0.
    QCoreApplication::exit(m_state == QLatin1String("failed") ? 1 : 0);
}

} // namespace tavrine
