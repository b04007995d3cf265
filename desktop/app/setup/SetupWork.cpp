// The installing job: the AppImage into its place, the version file, the
// shortcuts, the root service and, on request, a settings reset.
#include "setup/Setup.h"

#include "connection/CoreStaging.h"
#include "connection/ServiceManager.h"
#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"
#include "setup/SetupTools.h"
#include "util/AtomicFile.h"
#include "util/RemovePath.h"
#include "util/ReplaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

constexpr qint64 ChunkBytes = 1024 * 1024;
constexpr int GioTimeoutMs = 5000;
// The password prompt stays open while the user looks for the password.
constexpr int PromptTimeoutMs = 600000;

QString cantWrite(const QString &path, const QString &why)
{
    return t(QStringLiteral("Не удалось записать %1: %2"), QStringLiteral("Can't write %1: %2")).arg(path, why);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void writeVersionFile(const QString &version)
{
    replaceFile(versionFile(), version.toUtf8(), 0644);
}

QString installFolderLinkRefused(const QString &folder)
{
    return t(QStringLiteral("Папка установки %1 — символическая ссылка: замените её обычной папкой"),
             QStringLiteral("The install folder %1 is a symbolic link: replace it with a folder"))
        .arg(folder);
}

// Fills `buffer` from `fd` up to its size, again after interruptions and
// short reads: its length afterwards, 0 at the end, -1 on an error.
qint64 readChunk(int fd, QByteArray &buffer)
{
    qint64 filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, size_t(buffer.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        filled += n;
    }
    return filled;
}

} // namespace

void Setup::copyAppImage(const QString &source, const QString &target, QString *error)
{
    const QByteArray part = QFile::encodeName(target + QStringLiteral(".part"));
    const auto fail = [&](const QString &why) { *error = cantWrite(target, why); };
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0) {
        fail(systemError(errno));
        if (in >= 0)
            ::close(in);
        return;
    }
    // Made anew and exclusively, so a link left in its place is never
    // written through.
    ::unlink(part.constData());
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        fail(systemError(errno));
        ::close(in);
        return;
    }
    const qint64 size = info.st_size;
    const qint64 total = qMax<qint64>(size, 1);
    qint64 copied = 0;
    const QString text = t(QStringLiteral("Копируем файлы…"), QStringLiteral("Copying files…"));
    QByteArray chunk(ChunkBytes, Qt::Uninitialized);
    int problem = 0;
    for (;;) {
        const qint64 n = readChunk(in, chunk);
        if (n < 0) {
            problem = errno;
            break;
        }
        if (n == 0)
            break;
        errno = 0;
        if (!writeAll(out, QByteArray::fromRawData(chunk.constData(), n))) {
            problem = errno ? errno : EIO;
            break;
        }
        copied += n;
        setProgress(0.05 + 0.6 * double(copied) / double(total), text);
    }
    ::close(in);
    // Every byte on the disk before the new program takes the old one's
    // name: a file cut short by an error or a source that changed meanwhile
    // never replaces a working program.
    if (!problem && ::fchmod(out, 0755) != 0)
        problem = errno;
    if (!problem && ::fsync(out) != 0)
        problem = errno;
    if (::close(out) != 0 && !problem)
        problem = errno;
    if (problem) {
        fail(systemError(problem));
        return;
    }
    if (copied != size) {
        fail(t(QStringLiteral("AppImage изменился во время копирования (%1 байт из %2)"),
               QStringLiteral("the AppImage changed while it was copied (%1 of %2 bytes)"))
                 .arg(copied)
                 .arg(size));
        return;
    }
    if (::rename(part.constData(), QFile::encodeName(target).constData()) != 0) {
        fail(systemError(errno));
        return;
    }
    syncFolder(QFile::encodeName(QFileInfo(target).absolutePath()));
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
    QFile source(entry);
    if (source.open(QIODevice::ReadOnly))
        replaceFile(shortcut, source.readAll(), 0744);
    else
        QFile::remove(shortcut);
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
    // The installer makes this folder itself: a link found in its place
    // points somewhere that is not the program's own, and nothing is
    // written behind it.
    if (QFileInfo(m_run.installDir).isSymLink())
        return installFolderLinkRefused(m_run.installDir);
    if (!QDir().mkpath(m_run.installDir))
        return t(QStringLiteral("Не удалось создать папку %1"), QStringLiteral("Can't create the folder %1"))
            .arg(m_run.installDir);

    setProgress(0.03, t(QStringLiteral("Закрываем Tavrine…"), QStringLiteral("Closing Tavrine…")));
    stopApp(procRoot);

    const QString installed = WindowsSystem::installedAppImage();
    // A link at the installed place is replaced by a real copy, also when
    // it leads to the running AppImage.
    const QFileInfo current(installed);
    if (current.isSymLink() || current.canonicalFilePath() != QFileInfo(appImage).canonicalFilePath()) {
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
