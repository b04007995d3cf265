// Lenient JSON readers of the configuration steps: text that is not a JSON
// object reads as an empty object, a missing or mistyped member as empty.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavrine::stepjson {

inline QJsonObject parse(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Compact text; QJsonObject keeps its members sorted by key.
inline QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline QString str(const QJsonObject &o, const QString &key)
{
    return o.value(key).toString();
}

// The elements of the array under key that are objects, in order.
inline QList<QJsonObject> objects(const QJsonObject &o, const QString &key)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : o.value(key).toArray())
        if (v.isObject())
            out.append(v.toObject());
    return out;
}

} // namespace tavrine::stepjson

namespace tavrine::stepjson {

// The inbound tags that the configuration's loopback outbounds feed, without
// repeats, in order.
inline QStringList loopbackTags(const QJsonObject &config)
{
    QStringList out;
    for (const QJsonObject &o : objects(config, QStringLiteral("outbounds"))) {
        if (str(o, QStringLiteral("protocol")) != QLatin1String("loopback"))
            continue;
        const QString tag = str(o.value(QStringLiteral("settings")).toObject(), QStringLiteral("inboundTag"));
        if (!tag.isEmpty() && !out.contains(tag))
            out.append(tag);
    }
    return out;
}

} // namespace tavrine::stepjson
