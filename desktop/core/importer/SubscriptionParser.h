// Reading a subscription body, pasted text or one edited server into
// servers, and a download's headers and "#name: value" body lines into the
// subscription's metadata. Pure functions: nothing is logged or shown; an
// empty result is for the caller to judge.
#pragma once

#include "model/Models.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine::SubscriptionParser {

// Engine JSON (one configuration or an array), share links and
// whole-configuration links one per line, or such lines in base64 as a whole.
QList<ImportedServer> parse(const QString &text);

// The routing-profile links a body carries, trimmed, in body order.
QStringList routingLinks(const QString &text);

// "1"/"true" and "0"/"false" in any case and with blanks around; else none.
std::optional<bool> flag(const QString &text);

// "base64:" followed by base64 gives the decoded text; anything else
// (undecodable payloads included) comes back as given.
QString decodeTitle(const QString &text);

// The body's "#name: value" lines, names lower-cased, also inside a body
// that is base64 as a whole; none for a JSON body.
QMap<QString, QString> bodyParams(const QString &body);

// A download's provider parameters (headers over body lines) as metadata.
SubscriptionMeta parseMeta(const QMap<QString, QString> &headers);

} // namespace tavrine::SubscriptionParser
