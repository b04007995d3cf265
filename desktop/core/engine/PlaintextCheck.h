// Servers that would carry traffic unencrypted to a public address: the
// engine no longer allows them, so the program refuses them up front.
#pragma once

#include "model/Models.h"

#include <QJsonObject>
#include <QString>

namespace tavrine {

enum class PlaintextVerdict {
    Allowed,
    Unencrypted, // VLESS, VMess or Trojan without TLS or REALITY
    ShadowsocksPlain, // Shadowsocks with method none or plain
};

// The verdict for one outbound object of an engine configuration.
PlaintextVerdict plaintextVerdict(const QJsonObject &outbound);

// The verdict for a stored server: the outbound that carries its traffic
// decides; for a balancer, the server passes when any member passes.
PlaintextVerdict plaintextVerdict(const Profile &profile);

// Russian and English texts of a refusal; empty for Allowed.
struct TextPair {
    QString ru;
    QString en;
};
TextPair plaintextText(PlaintextVerdict verdict);

} // namespace tavrine
