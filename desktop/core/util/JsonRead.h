// Lenient JSON field readers shared by the stored records: a missing member
// or one of the wrong type gives the fallback, never an error.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine {

// A server's host and port as a configuration names them.
struct ServerAddress {
    QString host;
    int port = 0;
    friend bool operator==(const ServerAddress &, const ServerAddress &) = default;
};

} // namespace tavrine

namespace tavrine::json {

// A JSON string's text; anything else gives the empty text.
QString text(const QJsonObject &o, const QString &key);
// A JSON true or false; anything else gives the fallback.
bool boolean(const QJsonObject &o, const QString &key, bool fallback);
// A whole JSON number within the 32-bit range; anything else gives 0.
int int32(const QJsonValue &v);
// A JSON number taken as a double and truncated toward zero; anything else gives 0.
qint64 int64(const QJsonValue &v);
// An array's elements as texts, a non-string element as the empty text;
// a non-array gives an empty list.
QStringList textList(const QJsonValue &v);

// The first peer's "endpoint" of a WireGuard outbound's settings as host and
// port ("[v6]:port" unwrapped); nothing when it is missing or malformed.
std::optional<ServerAddress> wireGuardEndpoint(const QJsonObject &settings);
// Such an endpoint's text read as host and port.
std::optional<ServerAddress> endpointAddress(const QString &text);

} // namespace tavrine::json
