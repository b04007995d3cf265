// Lenient JSON readers of the configuration steps: text that is not a JSON
// object reads as an empty object, a missing or mistyped member as empty.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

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
