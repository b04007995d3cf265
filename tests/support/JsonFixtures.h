// Inline JSON fixtures for tests: write a fixture loosely as text and
// compare compact text.
#pragma once

#include "QtPrinters.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <ostream>

namespace tavrine::test {

// The object of a JSON text; anything but an object reads as an empty one.
inline QJsonObject obj(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}
inline QJsonObject obj(const QString &json)
{
    return obj(json.toUtf8());
}
inline QJsonObject obj(const char *json)
{
    return obj(QByteArray(json));
}

// Compact JSON with sorted keys, so equal values always give equal text.
inline QString compact(const QJsonValue &value)
{
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}
inline QString compact(const QJsonObject &o)
{
    return compact(QJsonValue(o));
}
inline QString compact(const QJsonArray &a)
{
    return compact(QJsonValue(a));
}
// The same JSON text, compact with sorted keys.
inline QString compact(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}
inline QString compact(const char *json)
{
    return compact(QString::fromUtf8(json));
}

} // namespace tavrine::test
