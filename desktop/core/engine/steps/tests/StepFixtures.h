// Inline JSON fixtures for the configuration step tests.
#pragma once

#include "JsonFixtures.h"
#include "model/Models.h"

#include <QString>

namespace tavrine::test {

// A VMess server on loopback, as a stored share-link profile.
inline Profile loopbackVmess(const QString &name)
{
    Outbound o;
    o.protocol = Protocol::Vmess;
    o.address = QStringLiteral("127.0.0.1");
    o.port = 10086;
    o.credential = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    Profile p;
    p.name = name;
    p.outbound = o;
    return p;
}

} // namespace tavrine::test
