// Whether an address is reachable only locally (loopback, private-use,
// link-local, site-local, unique-local). Qt 6.4 lacks isPrivateUse.
#pragma once

#include <QHostAddress>
#include <QString>

namespace tavrine {

bool isPrivateUse(const QHostAddress &address);
// Loopback, private-use, link-local, IPv6 site-local or unique-local.
bool isLocalAddress(const QHostAddress &address);
// A server address outside the local scopes: any IP literal that is not
// local, and any host name except "localhost". Names are never resolved.
bool isPublicServer(const QString &address);

} // namespace tavrine
