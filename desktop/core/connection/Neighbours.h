// The two program-wide services this module leans on, behind one narrow seam:
// the application log and the Russian/English choice of user texts.
#pragma once

#include <QString>

namespace tavrine::conn {

enum class LogTag { Init = 0, Core = 1, Tun = 2, Proxy = 3, Subscription = 4, Service = 5, Ping = 6, Ui = 7 };

// One line of the application log.
void log(LogTag tag, bool error, const QString &text);

// The Russian text when the interface speaks Russian, else the English one.
QString t(const QString &ru, const QString &en);

} // namespace tavrine::conn
