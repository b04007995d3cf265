// The tray item's values as they travel over D-Bus: one icon image
// (iiay), a list of them, and the tool tip (sa(iiay)ss), with their
// marshalling.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace tavrine {

// Pixels row by row from the top, each as alpha, red, green, blue
// (not premultiplied), most significant byte first.
struct SniPixmap {
    qint32 width = 0;
    qint32 height = 0;
    QByteArray bytes;
};

using SniPixmaps = QList<SniPixmap>;

struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;
};

// Makes the three types known to the D-Bus type system; safe to call
// more than once.
void registerSniTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &tip);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &tip);

} // namespace tavrine

Q_DECLARE_METATYPE(tavrine::SniPixmap)
Q_DECLARE_METATYPE(tavrine::SniToolTip)
