/*
 * Turns loosely typed JSON values into plain C++ ones, testing the type first and converting
 * after, so a bad value yields a default instead of an error. The number readers also test the
 * range while the value is still a double. The endpoint reader digs the text out of the settings
 * and leaves splitting it to endpointAddress(). Nothing is kept between calls.
 */
#include "util/JsonRead.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

namespace tavrine::json {

QString text(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

bool boolean(const QJsonObject &o, const QString &key, bool fallback)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

int int32(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // A fraction is refused, not rounded: 1.5 gives 0 here, while int64() turns it into 1.
    if (!std::isfinite(d) || std::trunc(d) != d)
        return 0;
    if (d < std::numeric_limits<qint32>::min() || d > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<int>(d);
}

qint64 int64(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = std::trunc(v.toDouble());
    // Out-of-range values would be undefined to convert; clamp them instead.
    if (!std::isfinite(d))
        return 0;
    // As a double this literal rounds up to 2^63, one past the largest qint64, so equality must
    // clamp too.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

QStringList textList(const QJsonValue &v)
{
    QStringList out;
    if (!v.isArray())
        return out;
    // Bad elements keep their place, so positions still match the input: ["a", 1, "b"] gives "a",
    // "", "b".
    for (const QJsonValue &e : v.toArray())
        out << (e.isString() ? e.toString() : QString());
    return out;
}

std::optional<ServerAddress> wireGuardEndpoint(const QJsonObject &settings)
{
    const QJsonArray peers = settings.value(QStringLiteral("peers")).toArray();
    if (peers.isEmpty())
        return std::nullopt;
    const QJsonValue endpoint = peers.first().toObject().value(QStringLiteral("endpoint"));
    if (!endpoint.isString())
        return std::nullopt;
    return endpointAddress(endpoint.toString());
}

std::optional<ServerAddress> endpointAddress(const QString &text)
{
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:51820"
    // splits into "[::1]" and 51820, and the brackets are then dropped to leave "::1".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')))
        host.remove(0, 1);
    if (host.endsWith(QLatin1Char(']')))
        host.chop(1);
    if (host.isEmpty())
        return std::nullopt;
    return ServerAddress {host, port};
}

} // namespace tavrine::json
