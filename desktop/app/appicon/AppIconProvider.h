// The interface's "appicon" image provider: the icon of an installed
// program from its path (image://appicon/<percent-encoded path>), looked up
// by the program's file name in the hicolor icon theme and the pixmaps
// folders of the XDG data folders and the flatpak exports; a program
// without an icon gets the generic window glyph. Keeps no state, so the
// engine may call it from its loading threads at once.
#pragma once

#include <QQuickImageProvider>
#include <QStringList>

namespace tavrine {

class AppIconProvider : public QQuickImageProvider {
public:
    AppIconProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// The folders searched, in order: the data home, the XDG data folders, the
// user's and the system's flatpak exports.
QStringList iconFolders();

// The first icon file for `name`, or an empty text.
QString findIcon(const QString &name);

} // namespace tavrine
