// Links to Hysteria2, SOCKS and WireGuard servers. They have no Outbound
// form: each becomes a whole engine configuration (the "remarks" and
// "proxy"/"direct"/"block" envelope) that is stored like a pasted one.
#pragma once

#include "model/Models.h"

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <optional>

namespace tavrine::ManualLinks {

// The trimmed text's scheme is hysteria2, hy2, socks, socks5, wireguard or wg
// (any letter case).
bool isLink(QStringView text);

// The engine configuration of such a link, or nothing when it cannot be read.
std::optional<QJsonObject> parse(QStringView text);
// The server such a link makes in a server list (its configuration as
// compact JSON text), or nothing when it cannot be read.
std::optional<ImportedServer> server(QStringView text);

} // namespace tavrine::ManualLinks
