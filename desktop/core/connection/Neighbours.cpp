#include "connection/Neighbours.h"

#include <QDebug>

namespace tavrine::conn {

void log(LogTag tag, bool error, const QString &text)
{
    static const char *const names[] = {"INIT", "CORE", "TUN", "PROXY", "SUBSCRIPTION", "SERVICE", "PING", "UI"};
    const char *name = names[static_cast<int>(tag)];
    if (error)
        qWarning().noquote() << QStringLiteral("[%1] ERROR: %2").arg(QLatin1String(name), text);
    else
        qInfo().noquote() << QStringLiteral("[%1]: %2").arg(QLatin1String(name), text);
}

QString t(const QString &ru, const QString &en)
{
    Q_UNUSED(ru);
    return en;
}

} // namespace tavrine::conn
