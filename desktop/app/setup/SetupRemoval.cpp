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

// Why the service stays after its removal was asked for, in words that
// say what to do about it: the program it runs is gone, no pkexec, Game
// Mode, the password prompt dismissed, or the removal itself failed. Two
// lines at most: the removal window has no room for a third.
QString serviceLeftHint(const QString &unitFile, const QString &core, bool pkexecFound, int code, bool gameMode)
{
    if (core.isEmpty())
        return t(QStringLiteral("Служба Tavrine всё ещё установлена, но её программы нет: удалите %1 от имени root."),
                 QStringLiteral("The Tavrine service is still installed, but its program is gone: remove %1 as root."))
            .arg(unitFile);
    if (!pkexecFound)
        return t(QStringLiteral("Служба Tavrine всё ещё установлена: нет pkexec. Удалите её в терминале: sudo \"%1\" "
                                "-uninstall"),
                 QStringLiteral("The Tavrine service is still installed: there's no pkexec. Remove it in a terminal: "
                                "sudo \"%1\" -uninstall"))
            .arg(core);
    if (gameMode)
        return t(QStringLiteral("Служба Tavrine всё ещё установлена: в игровом режиме пароль не запросить. Удалите её "
                                "в режиме рабочего стола."),
                 QStringLiteral("The Tavrine service is still installed: Game Mode can't ask for a password. Remove "
                                "it in Desktop Mode."));
    if (code == 126)
        return t(QStringLiteral("Служба Tavrine всё ещё установлена: пароль не введён. Запустите удаление ещё раз."),
                 QStringLiteral("The Tavrine service is still installed: no password given. Run the removal again."));
    return t(QStringLiteral("Служба Tavrine всё ещё установлена: удалить её не удалось. Запустите удаление ещё раз."),
             QStringLiteral("The Tavrine service is still installed: its removal failed. Run the removal again."));
}

} // namespace

QString Setup::removal()
{
    // Its files, the service and the maintainer scripts that remove it are
    // the package's: taking them away here would leave the package manager
    // believing it is still installed.
    if (!systemPackage.isEmpty())
        return t(QStringLiteral("Tavrine установлен пакетом системы: удалите его менеджером пакетов (sudo apt remove "
                                "tavrine)"),
                 QStringLiteral("Tavrine was installed as a system package: remove it with the package manager (sudo "
                                "apt remove tavrine)"));
    setProgress(0.05, t(QStringLiteral("Закрываем Tavrine…"), QStringLiteral("Closing Tavrine…")));
    stopApp(procRoot);

    if (ServiceManager::isInstalledAt(unitFile)) {
        setProgress(0.15, t(QStringLiteral("Удаляем службу Tavrine…"), QStringLiteral("Removing the Tavrine service…")));
        // Run as root, only the service's own program. The run ends "done"
        // all the same, but it must not read as if nothing of the program
        // stayed.
        const QString core = installedCore(unitFile);
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        const int code = core.isEmpty() || pkexec.isEmpty()
            ? -1
            : run(pkexec, {core, QStringLiteral("-uninstall")}, nullptr, PromptTimeoutMs);
        if (code != 0)
            setNotice(serviceLeftHint(unitFile, core, !pkexec.isEmpty(), code, gameMode()));
    }

    setProgress(0.45, t(QStringLiteral("Удаляем ярлыки…"), QStringLiteral("Removing shortcuts…")));
    const QString entry = WindowsSystem::desktopEntryPath();
    QFile::remove(entry);
    QFile::remove(desktopShortcutPath());
    WindowsSystem::setLaunchAtLogin(false);
    QFile::remove(WindowsSystem::iconPath());
    run(QStringLiteral("update-desktop-database"), {QFileInfo(entry).absolutePath()}, nullptr, ToolTimeoutMs);

    setProgress(0.7, t(QStringLiteral("Удаляем файлы…"), QStringLiteral("Removing files…")));
    // What a link there leads to is not the installer's to delete, and
    // removing the link alone would leave the program behind it unsaid.
    const bool linkedFolder = QFileInfo(m_run.installDir).isSymLink();
    if (!linkedFolder)
        removePath(m_run.installDir);

    if (m_run.removeData) {
        setProgress(0.9, t(QStringLiteral("Удаляем подписки и настройки…"),
                           QStringLiteral("Removing subscriptions and settings…")));
        removePath(AppPaths::dataDir());
    }

    setProgress(0.99, QString());
    if (linkedFolder)
        return t(QStringLiteral("Папка установки %1 — символическая ссылка, она оставлена как есть: удалите её и её "
                                "файлы вручную"),
                 QStringLiteral("The install folder %1 is a symbolic link, left as it is: remove it and its files by "
                                "hand"))
            .arg(m_run.installDir);
    const QString installed = WindowsSystem::installedAppImage();
    if (QFileInfo::exists(installed))
        return t(QStringLiteral("Не все файлы удалось удалить: %1"), QStringLiteral("Some files couldn't be removed: %1"))
            .arg(installed);
    return QString();
}

} // namespace tavrine
