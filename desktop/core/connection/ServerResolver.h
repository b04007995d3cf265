// Looks up the host names of a connection's proxy servers over
// DNS-over-HTTPS (JSON form) and writes the IPv4 addresses into the
// configuration's server entries, keeping the names as TLS server name and
// transport host where those were empty.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <functional>

class QNetworkAccessManager;

namespace tavrine::ServerResolver {

// The server host names of the configuration's outbounds worth looking up.
QSet<QString> serverDomains(const QString &config);

// Asks every name in parallel, the endpoints of one name in turn; `done`
// gets the names that found an address. It runs once, before returning
// when there is nothing to ask, else later from the event loop.
void resolve(QNetworkAccessManager *manager, const QSet<QString> &names, const QString &dohUrl, const QString &dnsIp,
             std::function<void(const QMap<QString, QString> &)> done, int timeoutMs);

// The first A record's address of a JSON DNS answer, or empty.
QString parseAnswer(const QByteArray &body);

// The configuration with the found addresses in place of the names.
QString apply(const QString &config, const QMap<QString, QString> &addresses);

} // namespace tavrine::ServerResolver
