/*
 * Splits a server name into a flag code and the remaining text, working on whole code points
 * because flag emoji do not fit in one 16-bit QChar. The name loses invisible characters at both
 * ends, then is tried for a leading country flag, a trailing one and a leading flag emoji of
 * another kind. The first match that leaves some text wins; otherwise the trimmed name comes back
 * with an empty flag.
 */
#include "model/FlagName.h"

#include <QChar>
#include <QList>

namespace tavrine {

namespace {

using CodePoints = QList<char32_t>;

bool regional(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool invisible(char32_t c)
{
    return QChar::isSpace(c) || QChar::category(c) == QChar::Other_Format;
}

CodePoints trimInvisible(CodePoints points)
{
    while (!points.isEmpty() && invisible(points.first()))
        points.removeFirst();
    while (!points.isEmpty() && invisible(points.last()))
        points.removeLast();
    return points;
}

QString text(const CodePoints &points)
{
    return QString::fromUcs4(points.constData(), points.size());
}

QString flagCode(char32_t a, char32_t b)
{
    // The indicators run in alphabet order from 0x1F1E6 for a, so 0x1F1E9 and 0x1F1EA, three and
    // four places on, give "de".
    return QString(QChar(char16_t(u'a' + (a - 0x1F1E6)))) + QChar(char16_t(u'a' + (b - 0x1F1E6)));
}

bool flagTail(char32_t c)
{
    return c == 0x200D || c == 0xFE0F || c == 0x26A7 || c == 0x1F308 || (c >= 0xE0000 && c <= 0xE007F);
}

} // namespace

FlagName splitFlag(const QString &name)
{
    const QList<uint> ucs4 = name.toUcs4();
    const CodePoints c = trimInvisible(CodePoints(ucs4.begin(), ucs4.end()));
    const qsizetype n = c.size();
    if (n > 2 && regional(c[0]) && regional(c[1])) {
        const CodePoints rest = trimInvisible(c.mid(2));
        if (!rest.isEmpty())
            return {flagCode(c[0], c[1]), text(rest)};
    }
    // A third indicator just before the pair means flags in a row, which stay in the name.
    if (n > 2 && regional(c[n - 2]) && regional(c[n - 1]) && (n == 3 || !regional(c[n - 3]))) {
        const CodePoints rest = trimInvisible(c.first(n - 2));
        if (!rest.isEmpty())
            return {flagCode(c[n - 2], c[n - 1]), text(rest)};
    }
    if (n > 1 && (c[0] == 0x1F3F3 || c[0] == 0x1F3F4)) {
        qsizetype i = 1;
        while (i < n && flagTail(c[i]))
            ++i;
        // A name made up of nothing but the emoji keeps it.
        if (i < n)
            return {QString(), text(c.mid(i)).trimmed()};
    }
    return {QString(), text(c)};
}

} // namespace tavrine
