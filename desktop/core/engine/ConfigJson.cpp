/*
 * Reads configuration text into Qt JSON values and writes it back. Qt's typed getters give an
 * empty value for a missing key or a wrong type, so callers can chain lookups without checks.
 */
#include "engine/ConfigJson.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace tavrine::EngineConfigBuilder {

QJsonObject parse(const QString &config)
{
    const QJsonDocument doc = QJsonDocument::fromJson(config.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonArray objects(const QJsonObject &object, const QString &key)
{
    return object.value(key).toArray();
}

QString str(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

bool hasString(const QJsonObject &object, const QString &key)
{
    return object.value(key).isString();
}

int wholeInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range test must precede the cast, since converting an out-of-range double to int is
    // undefined. 443.0 gives 443, while 443.5 and 3e9 give 0.
    if (std::trunc(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

} // namespace tavrine::EngineConfigBuilder
