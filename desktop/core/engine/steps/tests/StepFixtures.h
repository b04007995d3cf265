// Inline JSON fixtures for the configuration step tests.
#pragma once

#include "PrintQt.h"
#include "model/Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <ostream>

namespace tavrine::test {

inline QJsonObject obj(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The same JSON, compact with sorted keys, so fixtures can be written loosely.
inline QString compact(const QString &json)
{
    return QString::fromUtf8(QJsonDocument::fromJson(json.toUtf8()).toJson(QJsonDocument::Compact));
}

inline QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline QString compact(const QJsonArray &a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// A VMess server on loopback, as a stored share-link profile.
inline Profile loopbackVmess(const QString &name)
{
    Outbound o;
    o.protocol = Protocol::Vmess;
    o.address = QStringLiteral("127.0.0.1");
    o.port = 10086;
    o.credential = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    Profile p;
    p.name = name;
    p.outbound = o;
    return p;
}

} // namespace tavrine::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QJsonObject &o, std::ostream *os)
{
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
QT_END_NAMESPACE
