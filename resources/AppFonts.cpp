#include "AppFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace tavrine::AppFonts {

namespace {

QString firstFamily(const QString &resource)
{
    const int id = QFontDatabase::addApplicationFont(resource);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

} // namespace

QString load()
{
    const QString inter = firstFamily(QStringLiteral(":/linux/fonts/Inter.ttf"));
    const QString emoji = firstFamily(QStringLiteral(":/linux/fonts/NotoColorEmoji.ttf"));
    if (inter.isEmpty())
        return {};
    QFont font = QGuiApplication::font();
    QStringList families {inter};
    if (!emoji.isEmpty())
        families << emoji;
    font.setFamilies(families);
    QGuiApplication::setFont(font);
    return inter;
}

} // namespace tavrine::AppFonts
