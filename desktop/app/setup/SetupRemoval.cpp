// The removing job: the running program, the root service, the desktop's
// entries, the install folder and, on request, the user's data.
#include "setup/Setup.h"

#include "connection/ServiceManager.h"
#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"
#include "setup/SetupTools.h"
#include "util/RemovePath.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tavrine {

namespace {

constexpr int PromptTimeoutMs = 600000;
constexpr int ToolTimeoutMs = 5000;

// The service's own program, which alone may run as root: an absolute path
// to a regular file of that name, else empty.
QString installedCore(const QString &unitFile)
{
    const QString dir = AppPaths::serviceInstallDirFrom(unitFile);
    const QString core = dir + QLatin1Char('/') + AppPaths::CoreExeName;
    if (dir.isEmpty() || !QFileInfo(core).isAbsolute() || !QFileInfo(core).isFile())
        return {};
    return core;
}

// Runs the service's own removal as root; whether the service is gone.
bool removeService(const QString &unitFile)
{
    const QString core = installedCore(unitFile);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (core.isEmpty() || pkexec.isEmpty())
        return false;
    return run(pkexec, {core, QStringLiteral("-uninstall")}, nullptr, PromptTimeoutMs) == 0;
}

} // namespace

QString Setup::removal()
{
    setProgress(0.05, t(QStringLiteral("Закрываем Tavrine…"), QStringLiteral("Closing Tavrine…")));
    stopApp(procRoot);

    if (ServiceManager::isInstalledAt(unitFile)) {
        setProgress(0.15, t(QStringLiteral("Удаляем службу Tavrine…"), QStringLiteral("Removing the Tavrine service…")));
        // The run ends "done" all the same, but it must not read as if
        // nothing of the program stayed.
        if (!removeService(unitFile))
            setNotice(t(QStringLiteral("Служба Tavrine всё ещё установлена: для её удаления нужен пароль "
                                       "администратора. Запустите удаление ещё раз."),
                        QStringLiteral("The Tavrine service is still installed: removing it needs the "
                                       "administrator's password. Run the removal again.")));
    }

    setProgress(0.45, t(QStringLiteral("Удаляем ярлыки…"), QStringLiteral("Removing shortcuts…")));
    const QString entry = WindowsSystem::desktopEntryPath();
    QFile::remove(entry);
    QFile::remove(desktopShortcutPath());
    WindowsSystem::setLaunchAtLogin(false);
    QFile::remove(WindowsSystem::iconPath());
    run(QStringLiteral("update-desktop-database"), {QFileInfo(entry).absolutePath()}, nullptr, ToolTimeoutMs);

    setProgress(0.7, t(QStringLiteral("Удаляем файлы…"), QStringLiteral("Removing files…")));
    removePath(m_run.installDir);

    if (m_run.removeData) {
        setProgress(0.9, t(QStringLiteral("Удаляем подписки и настройки…"),
                           QStringLiteral("Removing subscriptions and settings…")));
        removePath(AppPaths::dataDir());
    }

    setProgress(0.99, QString());
    const QString installed = WindowsSystem::installedAppImage();
    if (QFileInfo::exists(installed))
        return t(QStringLiteral("Не все файлы удалось удалить: %1"), QStringLiteral("Some files couldn't be removed: %1"))
            .arg(installed);
    return QString();
}

} // namespace tavrine
