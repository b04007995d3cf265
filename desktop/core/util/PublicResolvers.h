// The two public DNS resolvers the program names wherever it needs one: the
// settings' DNS defaults, the engine configuration's fall-backs and a new
// routing profile's DNS servers. One source, so they never drift apart.
#pragma once

#include <QString>

namespace tavrine::PublicResolvers {

inline const QString Primary = QStringLiteral("1.1.1.1");
inline const QString Secondary = QStringLiteral("8.8.8.8");

// The resolver's DNS-over-HTTPS address, reached by its IP.
inline QString dohUrl(const QString &ip)
{
    return QStringLiteral("https://%1/dns-query").arg(ip);
}

} // namespace tavrine::PublicResolvers
