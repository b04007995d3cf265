/*
 * Turns a program's path into a square icon image. requestImage() reduces the path to a file name,
 * and findIcon() tries that name in each folder from iconFolders(), returning the first file that
 * exists. Nothing is cached: the environment and the disk are read again at each request.
 */
#include "AppIconProvider.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

namespace tavrine {

namespace {

const QString kGenericGlyph = QStringLiteral(":/linux/program.svg");
constexpr int kDefaultSide = 32;

} // namespace

AppIconProvider::AppIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

QStringList iconFolders()
{
    const QString home = QDir::homePath();
    QStringList folders;
    folders << (qEnvironmentVariableIsSet("XDG_DATA_HOME") ? qEnvironmentVariable("XDG_DATA_HOME")
                                                           : home + QStringLiteral("/.local/share"));
    const QString dataDirs = qEnvironmentVariableIsSet("XDG_DATA_DIRS") ? qEnvironmentVariable("XDG_DATA_DIRS")
                                                                        : QStringLiteral("/usr/local/share:/usr/share");
    folders << dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << home + QStringLiteral("/.local/share/flatpak/exports/share");
    folders << QStringLiteral("/var/lib/flatpak/exports/share");
    return folders;
}

QString findIcon(const QString &name)
{
    if (name.isEmpty())
        return {};
    // Order is preference: 128x128 first, then the larger 256x256, then ever smaller sizes, with
    // "scalable" last. All of them are tried in one folder before the next folder.
    static const char *const sizes[] = {"128x128", "256x256", "96x96", "64x64", "48x48", "scalable"};
    static const char *const extensions[] = {".png", ".svg"};
    for (const QString &folder : iconFolders()) {
        for (const char *size : sizes) {
            for (const char *extension : extensions) {
                const QString path = QStringLiteral("%1/icons/hicolor/%2/apps/%3%4")
                                         .arg(folder, QLatin1String(size), name, QLatin1String(extension));
                if (QFileInfo::exists(path))
                    return path;
            }
        }
        const QString pixmap = folder + QStringLiteral("/pixmaps/") + name + QStringLiteral(".png");
        if (QFileInfo::exists(pixmap))
            return pixmap;
    }
    return {};
}

QImage AppIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // "%2Fopt%2FViewer" becomes "/opt/Viewer" and then "Viewer". Without a slash lastIndexOf()
    // gives -1, so the whole text is the name.
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString file = findIcon(name);
    if (file.isEmpty())
        file = findIcon(name.toLower());
    if (file.isEmpty())
        file = kGenericGlyph;

    // The requested height is not consulted: icons are square.
    const int side = requestedSize.width() >= 1 ? requestedSize.width() : kDefaultSide;
    QImageReader reader(file);
    // Set before read(), so an SVG is drawn at this size; other proportions are stretched to the
    // square.
    reader.setScaledSize(QSize(side, side));
    const QImage image = reader.read();
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavrine
