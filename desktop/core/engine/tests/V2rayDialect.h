// What the core's engine layer changes before Debian's v2ray 4.34 sees a
// configuration, so tests can run the builder's text on that engine.
#pragma once

#include "engine/ConfigJson.h"

namespace tavrine::test {

// The two dialect gaps of 4.34 that the core's engine layer bridges before
// the engine sees a configuration: routing rules need "type":"field", and
// QUIC is not a sniffable protocol yet. Nothing else is changed, so any other
// mistake of the builder still fails the check.
inline QString forV2ray434(const QString &config)
{
    QJsonObject root = EngineConfigBuilder::parse(config);
    QJsonObject routing = root.value("routing").toObject();
    if (root.contains("routing")) {
        QJsonArray rules;
        for (const QJsonValue &v : EngineConfigBuilder::objects(routing, "rules")) {
            QJsonObject rule = v.toObject();
            if (!rule.contains("type"))
                rule.insert("type", "field");
            rules.append(rule);
        }
        routing.insert("rules", rules);
        root.insert("routing", routing);
    }
    QJsonArray inbounds;
    for (const QJsonValue &v : EngineConfigBuilder::objects(root, "inbounds")) {
        QJsonObject in = v.toObject();
        QJsonObject sniffing = in.value("sniffing").toObject();
        if (sniffing.contains("destOverride")) {
            QJsonArray dest;
            for (const QJsonValue &d : EngineConfigBuilder::objects(sniffing, "destOverride")) {
                if (d.toString() != QLatin1String("quic"))
                    dest.append(d);
            }
            sniffing.insert("destOverride", dest);
            in.insert("sniffing", sniffing);
        }
        inbounds.append(in);
    }
    root.insert("inbounds", inbounds);
    return EngineConfigBuilder::text(root);
}

} // namespace tavrine::test
