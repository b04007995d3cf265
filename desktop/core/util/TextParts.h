// Small text splitters and tests used by the importers and the configuration
// builder.
#pragma once

#include <QString>
#include <QStringView>

namespace tavrine {

// The part of text before the first separator; all of it when there is none.
inline QString before(const QString &text, const QString &sep)
{
    const qsizetype i = text.indexOf(sep);
    return i < 0 ? text : text.left(i);
}

// The part of text after the first separator; the fallback when there is none.
inline QString after(const QString &text, const QString &sep, const QString &fallback = QString())
{
    const qsizetype i = text.indexOf(sep);
    return i < 0 ? fallback : text.mid(i + sep.size());
}

// The same on views of a line that is cut many times: the part before the
// first `sep` (all of it when there is none), and the part after it (empty
// when there is none).
inline QStringView beforeChar(QStringView text, QChar sep)
{
    const qsizetype i = text.indexOf(sep);
    return i < 0 ? text : text.first(i);
}

inline QStringView afterChar(QStringView text, QChar sep)
{
    const qsizetype i = text.indexOf(sep);
    return i < 0 ? QStringView() : text.sliced(i + 1);
}

// Where the first "://" starts, or -1: the scheme's end in a link. A
// character search first, as a string search costs more per call and runs
// several times on each line of a subscription.
inline qsizetype schemeEnd(QStringView text)
{
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        if (colon + 2 < text.size() && text[colon + 1] == u'/' && text[colon + 2] == u'/')
            return colon;
    }
    return -1;
}

// Whether the text lowered is exactly `lower` (lower-case ASCII), as
// text.toString().toLower() == lower, without that copy for ASCII text.
inline bool isLowered(QStringView text, QLatin1StringView lower)
{
    if (text.size() != lower.size()) {
        // Only non-ASCII letters can change length when lowered.
        for (QChar c : text)
            if (c.unicode() >= 0x80)
                return text.toString().toLower() == lower;
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x80)
            return text.toString().toLower() == lower;
        const char16_t l = (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
        if (l != char16_t(lower[i].unicode()))
            return false;
    }
    return true;
}

} // namespace tavrine
