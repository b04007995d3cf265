// JSON reading for the desktop steps: the builder's lenient helpers, plus the
// object elements of an array (other elements are skipped).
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

} // namespace tavrine::stepjson
