// A whole engine configuration supplied by the user or a provider: copied
// as is, except for what the program must own (the local inbound, the
// statistics, rules that named the inbounds it removes, and WireGuard kept
// inside the engine) and what it can't run safely (webhooks, metrics, the
// engine's API, local sockets), which goes with a line in the log.
#include "engine/EngineConfigBuilder.h"

#include "log/AppLog.h"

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

// The engine reads member names without regard to case.
bool isNamed(const QString &key, const char *name)
{
    return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// A socket path as the engine's address parser reads it: brackets and
// blanks around it go.
bool isSocketPath(QString text)
{
    for (QString before; before != text;) {
        before = text;
        text = text.trimmed();
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
            text = text.mid(1, text.size() - 2);
    }
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('@'));
}

// The first member, at any depth, that names a local socket (an address,
// a fallback's or REALITY target's destination, or the socket type).
QString socketMember(const QJsonValue &value, const QString &at)
{
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (QString m = socketMember(list.at(i), QStringLiteral("%1[%2]").arg(at).arg(i)); !m.isEmpty())
                return m;
        return {};
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QString member = at + QLatin1Char('.') + key;
        const bool addressKey = isNamed(key, "address") || isNamed(key, "dest") || isNamed(key, "target")
            || isNamed(key, "listen") || isNamed(key, "url");
        if (it->isString() && addressKey && isSocketPath(it->toString()))
            return member;
        if (it->isString() && isNamed(key, "type") && isNamed(it->toString(), "unix"))
            return member;
        if (isNamed(key, "network") && it->isString()
            && (isNamed(it->toString(), "domainsocket") || isNamed(it->toString(), "ds")))
            return member;
        if (QString m = socketMember(*it, member); !m.isEmpty())
            return m;
    }
    return {};
}

// Takes out of a provider's configuration what the program can't run
// safely for it; what went, by member.
QStringList dropUnsafe(QJsonObject &output)
{
    QStringList dropped;
    for (const QString &key : output.keys()) {
        if (isNamed(key, "metrics") || isNamed(key, "api")) {
            output.remove(key);
            dropped.append(key);
        } else if (isNamed(key, "routing") && output.value(key).isObject()) {
            QJsonObject routing = output.value(key).toObject();
            for (const QString &rulesKey : routing.keys()) {
                if (!isNamed(rulesKey, "rules") || !routing.value(rulesKey).isArray())
                    continue;
                QJsonArray rules = routing.value(rulesKey).toArray();
                for (qsizetype i = 0; i < rules.size(); ++i) {
                    QJsonObject rule = rules.at(i).toObject();
                    for (const QString &member : rule.keys())
                        if (isNamed(member, "webhook")) {
                            rule.remove(member);
                            dropped.append(QStringLiteral("%1.%2[%3].%4").arg(key, rulesKey).arg(i).arg(member));
                        }
                    if (rules.at(i).isObject())
                        rules.replace(i, rule);
                }
                routing.insert(rulesKey, rules);
            }
            output.insert(key, routing);
        }
    }
    if (output.value(QStringLiteral("outbounds")).isArray()) {
        QJsonArray kept;
        const QJsonArray outbounds = output.value(QStringLiteral("outbounds")).toArray();
        for (qsizetype i = 0; i < outbounds.size(); ++i) {
            const QString tag = str(outbounds.at(i).toObject(), QStringLiteral("tag"));
            const QString at = QStringLiteral("outbounds[%1]").arg(tag.isEmpty() ? QString::number(i) : tag);
            if (const QString m = socketMember(outbounds.at(i), at); !m.isEmpty())
                dropped.append(m);
            else
                kept.append(outbounds.at(i));
        }
        output.insert(QStringLiteral("outbounds"), kept);
    }
    return dropped;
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
    if (const QStringList dropped = dropUnsafe(output); !dropped.isEmpty())
        AppLog::instance().add(AppLog::Core, false,
                               QStringLiteral("engine configuration: left out what the program doesn't run: ")
                                   + dropped.join(QStringLiteral(", ")));
    return text(output);
}

} // namespace tavrine::EngineConfigBuilder
