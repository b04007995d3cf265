// The two program-wide services this module leans on, behind one narrow seam:
// the application log and the Russian/English choice of user texts.
#pragma once

#include "log/AppLog.h"

#include <QString>

namespace tavrine::conn {

// The log's own tags (LogTag::Core and so on).
using LogTag = AppLog::Tag;

// One line of the application log.
void log(LogTag tag, bool error, const QString &text);

// The Russian text when the interface speaks Russian, else the English one.
QString t(const QString &ru, const QString &en);

} // namespace tavrine::conn
