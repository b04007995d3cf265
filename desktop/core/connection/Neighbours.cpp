/*
 * Forwards log lines to the one AppLog instance and text choices to Lang unchanged.
 */
#include "connection/Neighbours.h"

#include "lang/Lang.h"

namespace tavrine::conn {

void log(LogTag tag, bool error, const QString &text)
{
    AppLog::instance().add(tag, error, text);
}

QString t(const QString &ru, const QString &en)
{
    return Lang::t(ru, en);
}

} // namespace tavrine::conn
