// Strict base64 reading shared by every reader of server import (and by the
// data model, engine configuration and routing import).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace tavrine {

// The UTF-8 text that `text` encodes, or nothing. Line breaks and trailing
// "=" are ignored; the URL-safe alphabet is chosen when "-" or "_" occurs;
// any other stray character refuses the text.
std::optional<QString> decodeBase64(QStringView text);
// The same bytes before they are read as UTF-8.
std::optional<QByteArray> decodeBase64Bytes(QStringView text);

// The http(s) URL that a pasted text holds in base64, or the input unchanged.
QString decodedSubscriptionLink(const QString &text);

} // namespace tavrine
