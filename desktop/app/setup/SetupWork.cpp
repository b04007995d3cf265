// The installing job: the AppImage into its place, the version file, the
// shortcuts, the root service and, on request, a settings reset.
#include "setup/Setup.h"

#include "connection/CoreStaging.h"
#include "connection/ServiceManager.h"
#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"
#include "setup/SetupTools.h"
#include "util/RemovePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace tavrine {

namespace {

constexpr qint64 ChunkBytes = 1024 * 1024;
constexpr int GioTimeoutMs = 5000;
// The password prompt stays open while the user looks for the password.
constexpr int PromptTimeoutMs = 600000;

QString cantWrite(const QString &path)
{
    return t(QStringLiteral("Не удалось записать %1"), QStringLiteral("Can't write %1")).arg(path);
}

void writeVersionFile(const QString &version)
{
    const QString path = versionFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(version.toUtf8());
        file.commit();
    }
}

} // namespace

void Setup::copyAppImage(const QString &source, const QString &target, QString *error)
{
    QFile from(source);
    QFile part(target + QStringLiteral(".part"));
    // Made anew, so a link left in its place is never written through.
    removePath(part.fileName());
    if (!from.open(QIODevice::ReadOnly) || !part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = cantWrite(target);
        return;
    }
    const qint64 total = qMax<qint64>(from.size(), 1);
    qint64 copied = 0;
    const QString text = t(QStringLiteral("Копируем файлы…"), QStringLiteral("Copying files…"));
    for (;;) {
        const QByteArray chunk = from.read(ChunkBytes);
        if (chunk.isEmpty())
            break;
        if (part.write(chunk) != chunk.size()) {
            *error = cantWrite(target);
            return;
        }
        copied += chunk.size();
        setProgress(0.05 + 0.6 * double(copied) / double(total), text);
    }
    part.close();
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::ExeOther);
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        *error = cantWrite(target);
}

void Setup::makeShortcuts()
{
    const QString installed = WindowsSystem::installedAppImage();
    const QString entry = WindowsSystem::desktopEntryPath();
    const QString shortcut = desktopShortcutPath();
    if (m_run.startMenuShortcut)
        WindowsSystem::writeDesktopEntry(installed);
    else
        QFile::remove(entry);
    if (!m_run.desktopShortcut) {
        QFile::remove(shortcut);
        return;
    }
    // The shortcut is a copy of the menu entry.
    if (!m_run.startMenuShortcut)
        WindowsSystem::writeDesktopEntry(installed);
    QFile::remove(shortcut);
    QDir().mkpath(QFileInfo(shortcut).absolutePath());
    QFile::copy(entry, shortcut);
    QFile::setPermissions(shortcut, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    run(QStringLiteral("gio"), {QStringLiteral("set"), shortcut, QStringLiteral("metadata::trusted"), QStringLiteral("true")},
        nullptr, GioTimeoutMs);
    if (!m_run.startMenuShortcut)
        QFile::remove(entry);
}

void Setup::installService()
{
    const QString stage = stageCore();
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    int code = -1;
    if (!stage.isEmpty() && !pkexec.isEmpty()) {
        QString output;
        code = run(pkexec,
                   {stage + QLatin1Char('/') + AppPaths::CoreExeName, QStringLiteral("-install"), stage,
                    QString::number(::getuid())},
                   &output, PromptTimeoutMs);
    }
    if (code != 0)
        setNotice(pkexecHint(code, gameMode()));
    if (!stage.isEmpty())
        removePath(stage);
}

QString Setup::work()
{
    const QString appImage = WindowsSystem::appImage();
    // Only a file is copied: a device or a pipe named here would never end.
    if (appImage.isEmpty() || !QFileInfo(appImage).isFile())
        return t(QStringLiteral("Установщик запускается из файла AppImage"),
                 QStringLiteral("The installer runs from the AppImage file"));
    if (!QDir().mkpath(m_run.installDir))
        return t(QStringLiteral("Не удалось создать папку %1"), QStringLiteral("Can't create the folder %1"))
            .arg(m_run.installDir);

    setProgress(0.03, t(QStringLiteral("Закрываем Tavrine…"), QStringLiteral("Closing Tavrine…")));
    stopApp(procRoot);

    const QString installed = WindowsSystem::installedAppImage();
    if (QFileInfo(installed).canonicalFilePath() != QFileInfo(appImage).canonicalFilePath()) {
        QString error;
        copyAppImage(appImage, installed, &error);
        if (!error.isEmpty())
            return error;
    }
    writeVersionFile(version());

    setProgress(0.68, t(QStringLiteral("Создаём ярлыки…"), QStringLiteral("Making shortcuts…")));
    makeShortcuts();

    if (!ServiceManager::isInstalledAt(unitFile) || ServiceManager::isOutdatedAt(unitFile)) {
        setProgress(0.82, t(QStringLiteral("Устанавливаем службу Tavrine…"),
                            QStringLiteral("Installing the Tavrine service…")));
        installService();
    }

    if (m_run.resetSettings && !m_run.silent) {
        const QString data = AppPaths::dataDir();
        QFile::remove(data + QStringLiteral("/settings.json"));
        removePath(data + QStringLiteral("/logs"));
    }
    setProgress(0.99, QString());
    return QString();
}

} // namespace tavrine
