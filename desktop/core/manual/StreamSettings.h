// The streamSettings object of a hand-entered server: transport and security
// names, TLS or REALITY, one transport's settings, Hysteria2 and the final
// mask with its UDP masks. Throws Invalid (see FieldRules.h) on a bad field.
#pragma once

#include "manual/ManualServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <optional>

namespace tavrine::manual {

QJsonObject streamSettings(const ManualServer &form);

// The final mask with `masks` put in front of its former `udp` entries; the
// other keys stay. A missing mask, or a `udp` that is no array, starts empty.
QJsonObject withUdpMasks(const std::optional<QJsonObject> &finalMask, const QJsonArray &masks);

} // namespace tavrine::manual
