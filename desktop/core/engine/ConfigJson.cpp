#include "engine/ConfigJson.h"

#include <QJsonDocument>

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

} // namespace tavrine::EngineConfigBuilder
