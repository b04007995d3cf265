// Small text splitters used by the importers and the configuration builder.
#pragma once

#include <QString>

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

} // namespace tavrine
