// A whole engine configuration supplied by the user or a provider: copied
// as is, except for what the program must own (the local inbound, the
// statistics, rules that named the inbounds it removes, and WireGuard kept
// inside the engine).
#include "engine/EngineConfigBuilder.h"

namespace tavrine::EngineConfigBuilder {

namespace {

QJsonArray rewrittenRules(const QJsonArray &rules, const QSet<QString> &oldTags, const QSet<QString> &keepTags)
{
    QJsonArray out;
    for (const QJsonValue &v : rules) {
        const QJsonValue tagsValue = v.toObject().value(QStringLiteral("inboundTag"));
        if (!v.isObject() || !tagsValue.isArray()) {
            out.append(v);
            continue;
        }
        QStringList tags;
        for (const QJsonValue &t : tagsValue.toArray()) {
            if (t.isString())
                tags.append(t.toString());
        }
        const bool namesOld =
            std::any_of(tags.cbegin(), tags.cend(), [&](const QString &t) { return oldTags.contains(t); });
        if (!namesOld) {
            out.append(v);
            continue;
        }
        QStringList kept;
        for (const QString &t : tags) {
            if (oldTags.contains(t) && !keepTags.contains(t))
                continue;
            if (!kept.contains(t))
                kept.append(t);
        }
        if (!kept.contains(TunTag))
            kept.append(TunTag);
        QJsonObject rule = v.toObject();
        rule.insert(QStringLiteral("inboundTag"), QJsonArray::fromStringList(kept));
        out.append(rule);
    }
    return out;
}

// Run with the rights to, the engine gives a WireGuard outbound a kernel TUN
// with routes and rules in the machine's own tables; the tunnel stays in the
// engine's user-space stack instead, so the machine's routing is only ours.
QJsonArray userSpaceWireGuard(const QJsonArray &outbounds)
{
    QJsonArray out;
    for (const QJsonValue &v : outbounds) {
        QJsonObject o = v.toObject();
        if (!v.isObject() || str(o, QStringLiteral("protocol")) != QLatin1String("wireguard")) {
            out.append(v);
            continue;
        }
        QJsonObject settings = o.value(QStringLiteral("settings")).toObject();
        settings.insert(QStringLiteral("noKernelTun"), true);
        o.insert(QStringLiteral("settings"), settings);
        out.append(o);
    }
    return out;
}

} // namespace

QString adaptJson(const QString &config, const LocalInbound &inbound)
{
    const QJsonObject input = parse(config);
    QJsonObject output = input;

    QSet<QString> oldTags;
    std::optional<QJsonObject> sniffing;
    std::optional<int> userLevel;
    for (const QJsonValue &v : objects(input, QStringLiteral("inbounds"))) {
        const QJsonObject in = v.toObject();
        if (hasString(in, QStringLiteral("tag")))
            oldTags.insert(str(in, QStringLiteral("tag")));
        const QJsonValue sniff = in.value(QStringLiteral("sniffing"));
        if (!sniffing && sniff.isObject())
            sniffing = sniff.toObject();
        const QJsonValue settings = in.value(QStringLiteral("settings"));
        if (!userLevel && settings.isObject() && settings.toObject().contains(QStringLiteral("userLevel")))
            userLevel = wholeInt(settings.toObject().value(QStringLiteral("userLevel")));
    }

    output.remove(QStringLiteral("remarks"));
    output.insert(QStringLiteral("inbounds"), QJsonArray {localInbound(inbound, sniffing, userLevel.value_or(0))});
    output.insert(QStringLiteral("stats"), QJsonObject());
    if (input.value(QStringLiteral("outbounds")).isArray())
        output.insert(QStringLiteral("outbounds"),
                      userSpaceWireGuard(input.value(QStringLiteral("outbounds")).toArray()));

    QJsonObject policy = input.value(QStringLiteral("policy")).toObject();
    QJsonObject system = policy.value(QStringLiteral("system")).toObject();
    const QJsonObject flags = statsPolicy();
    for (auto it = flags.begin(); it != flags.end(); ++it)
        system.insert(it.key(), it.value());
    policy.insert(QStringLiteral("system"), system);
    output.insert(QStringLiteral("policy"), policy);

    const QJsonValue routingValue = input.value(QStringLiteral("routing"));
    if (routingValue.isObject()) {
        QJsonObject routing = routingValue.toObject();
        const QJsonValue rules = routing.value(QStringLiteral("rules"));
        if (rules.isArray()) {
            const QStringList loops = loopbackTags(input);
            const QSet<QString> keep(loops.cbegin(), loops.cend());
            routing.insert(QStringLiteral("rules"), rewrittenRules(rules.toArray(), oldTags, keep));
        }
        output.insert(QStringLiteral("routing"), routing);
    }
    return text(output);
}

} // namespace tavrine::EngineConfigBuilder
