/*
 * Converts tunnel modes to their stored names and back. The four named modes survive the round
 * trip; a number such as 7 has an empty name, which reads back as TUN.
 */
#include "engine/TunnelMode.h"

namespace tavrine {

QString TunnelMode::name() const
{
    switch (m_value) {
    case MIXED:
        return QStringLiteral("MIXED");
    case SYSTEM_PROXY:
        return QStringLiteral("SYSTEM_PROXY");
    case TUN:
        return QStringLiteral("TUN");
    case PROXY_ONLY:
        return QStringLiteral("PROXY_ONLY");
    }
    return {};
}

TunnelMode TunnelMode::fromName(const QString &name)
{
    if (name == QLatin1String("MIXED"))
        return MIXED;
    if (name == QLatin1String("SYSTEM_PROXY"))
        return SYSTEM_PROXY;
    if (name == QLatin1String("PROXY_ONLY"))
        return PROXY_ONLY;
    return TUN;
}

} // namespace tavrine
