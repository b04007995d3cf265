// The JSON a user reads, copies and edits for a stored server.
#include "engine/EngineConfigBuilder.h"

#include <QJsonDocument>

namespace tavrine::EngineConfigBuilder {

// Starts from the configuration fromOutbound builds with a default LocalInbound, then copies over
// log, dns, outbounds and routing and replaces the inbounds with a SOCKS and an HTTP one, both
// bound to loopback. Other top-level members are left out.
QString standaloneConfig(const QString &name, const Outbound &outbound)
{
    static const QString loopback = QStringLiteral("127.0.0.1");
    const QJsonObject config = parse(fromOutbound(outbound, LocalInbound {}));

    QJsonObject socks {{QStringLiteral("tag"), StandaloneSocksTag},
                       {QStringLiteral("listen"), loopback},
                       {QStringLiteral("port"), 10808},
                       {QStringLiteral("protocol"), QStringLiteral("socks")},
                       {QStringLiteral("settings"), QJsonObject {{QStringLiteral("udp"), true}}}};
    // The sniffing settings of the replaced first inbound move to the SOCKS inbound; the HTTP
    // inbound gets none.
    const QJsonArray inbounds = objects(config, QStringLiteral("inbounds"));
    if (!inbounds.isEmpty() && inbounds.first().toObject().contains(QStringLiteral("sniffing")))
        socks.insert(QStringLiteral("sniffing"), inbounds.first().toObject().value(QStringLiteral("sniffing")));

    QJsonObject result {{QStringLiteral("remarks"), name}};
    for (const QString &key : {QStringLiteral("log"), QStringLiteral("dns"), QStringLiteral("outbounds")}) {
        if (config.contains(key))
            result.insert(key, config.value(key));
    }
    const QJsonObject http {{QStringLiteral("tag"), StandaloneHttpTag},
                            {QStringLiteral("listen"), loopback},
                            {QStringLiteral("port"), 10809},
                            {QStringLiteral("protocol"), QStringLiteral("http")}};
    result.insert(QStringLiteral("inbounds"), QJsonArray {socks, http});

    const QJsonValue routingValue = config.value(QStringLiteral("routing"));
    if (routingValue.isObject()) {
        QJsonObject routing = routingValue.toObject();
        QJsonArray rules;
        for (const QJsonValue &v : objects(routing, QStringLiteral("rules"))) {
            QJsonObject rule = v.toObject();
            if (v.isObject() && rule.contains(QStringLiteral("inboundTag"))) {
                // The old inbound is gone, so a rule still naming its tag would never match. Each
                // rule with an inboundTag is pointed at both new inbounds; rules without one apply
                // as they are.
                rule.insert(QStringLiteral("inboundTag"), QJsonArray {StandaloneSocksTag, StandaloneHttpTag});
                rules.append(rule);
            } else {
                rules.append(v);
            }
        }
        // The guard avoids adding an empty rules array to routing that had none.
        if (routing.contains(QStringLiteral("rules")))
            routing.insert(QStringLiteral("rules"), rules);
        result.insert(QStringLiteral("routing"), routing);
    }
    return text(result);
}

// Stored engine JSON takes precedence over the parsed outbound. The result is empty when the
// profile has neither or when the source does not parse, so callers never receive broken text.
QString editableJson(const Profile &profile)
{
    QString source;
    if (!profile.engineJson.isEmpty())
        source = profile.engineJson;
    else if (profile.outbound)
        source = standaloneConfig(profile.name, *profile.outbound);
    else
        return {};

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(source.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || doc.isNull())
        return {};

    // Qt indents by four blanks; the editor shows two per level.
    const QString indented = QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
    QString out;
    out.reserve(indented.size());
    for (const QString &line : indented.split(QLatin1Char('\n'))) {
        qsizetype n = 0;
        while (n < line.size() && line.at(n) == QLatin1Char(' '))
            ++n;
        // Halving the leading blanks turns 4, 8 and 12 into 2, 4 and 6. Blanks inside values are
        // untouched, and a JSON string cannot spill onto a new line because its line breaks are
        // escaped.
        out += QString(n / 2, QLatin1Char(' '));
        out += QStringView(line).mid(n);
        out += QLatin1Char('\n');
    }
    // Every piece gets a newline, including the empty one after the final line break, so the
    // surplus at the end is trimmed off.
    return out.trimmed();
}

} // namespace tavrine::EngineConfigBuilder
