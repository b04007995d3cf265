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

inline QList<QJsonObject> objects(const QJsonObject &o, const QString &key)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : o.value(key).toArray())
        if (v.isObject())
            out.append(v.toObject());
    return out;
}

} // namespace tavrine::stepjson
