/*
 * Registers the interface and emoji fonts and sets them as the application font's family list.
 * load() comes first and may leave the emoji font pending in a file-wide flag; addEmoji() then
 * finishes the work once.
 */
#include "AppFonts.h"

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <utility>

namespace tavrine::AppFonts {

namespace {

const QString EmojiResource = QStringLiteral(":/linux/fonts/NotoColorEmoji.ttf");
bool g_emojiPending = false;

QString firstFamily(const QString &file)
{
    // The id is -1 when the file cannot be registered; that and a font without families both end
    // as an empty name.
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

void setFamilies(const QStringList &families)
{
    // Starting from the current font keeps its size and weight; only the families change.
    QFont font = QGuiApplication::font();
    font.setFamilies(families);
    QGuiApplication::setFont(font);
}

} // namespace

QString emojiSource(const QString &systemFile, const QString &resource)
{
    const QFileInfo onDisk(systemFile);
    // Only the sizes are compared, not the contents.
    if (onDisk.isFile() && onDisk.isReadable() && onDisk.size() == QFileInfo(resource).size())
        return systemFile;
    return resource;
}

QString load(Emoji emoji)
{
    const QString inter = firstFamily(QStringLiteral(":/linux/fonts/Inter.ttf"));
    const QString source = emojiSource(QStringLiteral(TAVRINE_EMOJI_FONT_FILE), EmojiResource);
    // With Emoji::Now this is false, and the copy in the resources is registered at once.
    g_emojiPending = emoji == Emoji::OnDisk && source == EmojiResource;
    const QString emojiFamily = g_emojiPending ? QString() : firstFamily(source);
    if (inter.isEmpty())
        return {};
    QStringList families {inter};
    if (!emojiFamily.isEmpty())
        families << emojiFamily;
    setFamilies(families);
    return inter;
}

bool emojiPending()
{
    return g_emojiPending;
}

void addEmoji()
{
    // The flag is cleared before the work, so a second call does nothing, even after a failed
    // registration.
    if (!std::exchange(g_emojiPending, false))
        return;
    QStringList families = QGuiApplication::font().families();
    const QString family = families.isEmpty() ? QString() : firstFamily(EmojiResource);
    if (family.isEmpty())
        return; // without the interface font the default font stays
    setFamilies(families << family);
}

} // namespace tavrine::AppFonts
