// The controller's desktop services on Linux: the desktop's colours, Game
// Mode and its keyboard, the file manager, the running programs and window
// pictures. Most forward to the platform layer.
#include "AppController.h"

#include "platform/WindowsSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>

#include <algorithm>

namespace tavrine {

void AppController::setDarkTitleBar(QWindow *, bool)
{
    // The window system draws no title bar of ours on Linux.
}

bool AppController::systemDark() const
{
    return WindowsSystem::systemDark();
}

QString AppController::systemAccent() const
{
    return WindowsSystem::systemAccent();
}

bool AppController::gameMode() const
{
    return WindowsSystem::gameMode();
}

bool AppController::steamDeck() const
{
    return WindowsSystem::steamDeck();
}

void AppController::showKeyboard()
{
    WindowsSystem::showSteamKeyboard();
}

void AppController::revealFile(const QString &path) const
{
    const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!open.isEmpty())
        QProcess::startDetached(open, {QFileInfo(path).absolutePath()});
}

QVariantList AppController::runningProcesses() const
{
    return runningProcessesIn(QStringLiteral("/proc"), QCoreApplication::applicationPid());
}

QVariantList AppController::runningProcessesIn(const QString &procRoot, qint64 ownPid)
{
    static const QString Deleted = QStringLiteral(" (deleted)");
    QMap<QString, QVariantMap> byPath;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == ownPid)
            continue;
        const QString base = procRoot + QLatin1Char('/') + entry;
        QString path = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        if (path.isEmpty() || path.startsWith(QLatin1String("/tmp/.mount_")))
            continue;
        // A program replaced while it runs (an update) reads "<path> (deleted)";
        // its next start runs from the plain path, which is what a rule must hold.
        if (path.endsWith(Deleted))
            path.chop(Deleted.size());
        const QString name = QFileInfo(path).fileName();
        QFile environ(base + QStringLiteral("/environ"));
        const QByteArray variables = environ.open(QIODevice::ReadOnly) ? environ.readAll() : QByteArray();
        const bool display = variables.contains("DISPLAY=");
        // Paths differing in letter case are different programs here.
        const QString &key = path;
        const bool app = display || byPath.value(key).value(QStringLiteral("app")).toBool();
        byPath.insert(key,
                      {{QStringLiteral("name"), name}, {QStringLiteral("path"), path}, {QStringLiteral("app"), app}});
    }
    QVariantList records;
    for (const QVariantMap &record : std::as_const(byPath))
        records << record;
    std::stable_sort(records.begin(), records.end(), [](const QVariant &a, const QVariant &b) {
        return a.toMap()
                   .value(QStringLiteral("name"))
                   .toString()
                   .compare(b.toMap().value(QStringLiteral("name")).toString(), Qt::CaseInsensitive)
            < 0;
    });
    return records;
}

void AppController::grabWindow(QWindow *window, const QString &path)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick)
        return;
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return;
    quick->grabWindow().save(path, format.constData());
}

} // namespace tavrine
