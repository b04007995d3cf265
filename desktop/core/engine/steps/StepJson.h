// JSON reading for the desktop steps: the builder's lenient helpers, plus the
// object elements of an array (other elements are skipped), and the loopback
// SOCKS inbound with one account that the program's own checks use.
#pragma once

#include "engine/ConfigJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace tavrine::stepjson {

using EngineConfigBuilder::parse;
using EngineConfigBuilder::str;

inline QString compact(const QJsonObject &o)
{
    return EngineConfigBuilder::text(o);
}

inline QList<QJsonObject> objectList(const QJsonValue &v)
{
    QList<QJsonObject> out;
    for (const QJsonValue &e : v.toArray())
        if (e.isObject())
            out.append(e.toObject());
    return out;
}

inline QList<QJsonObject> objects(const QJsonObject &o, const QString &key)
{
    return objectList(o.value(key));
}

inline QJsonArray toArray(const QList<QJsonObject> &list)
{
    QJsonArray out;
    for (const QJsonObject &o : list)
        out.append(o);
    return out;
}

// A SOCKS inbound on 127.0.0.1:port that takes only user/password, TCP only.
inline QJsonObject loopbackSocksInbound(const QString &tag, int port, const QString &user, const QString &password)
{
    const QJsonObject account {{QStringLiteral("user"), user}, {QStringLiteral("pass"), password}};
    return QJsonObject {
        {QStringLiteral("tag"), tag},
        {QStringLiteral("protocol"), QStringLiteral("socks")},
        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), port},
        {QStringLiteral("settings"),
         QJsonObject {{QStringLiteral("auth"), QStringLiteral("password")},
                      {QStringLiteral("accounts"), QJsonArray {account}},
                      {QStringLiteral("udp"), false}}},
    };
}

} // namespace tavrine::stepjson
