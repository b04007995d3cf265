#include "connection/CoreReply.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tavrine::corereply {

Parsed parse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (!doc.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                         : QStringLiteral("not a JSON object");
        return {{}, QStringLiteral("bad response from the core: ") + why};
    }
    const QJsonObject object = doc.object();
    return {object, object.value(QLatin1String("error")).toString()};
}

qint64 integral(const QJsonValue &value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // Casting a double outside qint64's range (or NaN) is undefined, so the
    // range is checked before the cast; 2^63 itself is already out of range.
    constexpr double limit = 9223372036854775808.0;
    if (!(d >= -limit && d < limit))
        return fallback;
    if (d != static_cast<double>(static_cast<qint64>(d)))
        return fallback;
    return static_cast<qint64>(d);
}

} // namespace tavrine::corereply
