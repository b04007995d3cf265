#include "connection/Neighbours.h"

#include "lang/Lang.h"
#include "log/AppLog.h"

namespace tavrine::conn {

void log(LogTag tag, bool error, const QString &text)
{
    AppLog::instance().add(static_cast<AppLog::Tag>(tag), error, text);
}

QString t(const QString &ru, const QString &en)
{
    return Lang::t(ru, en);
}

} // namespace tavrine::conn
