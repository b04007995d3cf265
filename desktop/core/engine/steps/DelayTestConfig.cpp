// The short-lived configuration of a delay measurement or a relay download:
// the profile's outbounds, no inbounds, and every connection to the
// outbound under test.
#include "engine/steps/ConfigSteps.h"

#include "engine/EngineConfigBuilder.h"

namespace tavrine::EngineConfigBuilder {

// Walks the profile's rules in order and keeps those that can apply to the given inbound tags,
// narrowed to these tags and with balancers replaced by a single outbound. The order of the kept
// rules is unchanged, since the first match wins.
QJsonArray loopbackRules(const QJsonObject &config, const QStringList &tags)
{
    static const QSet<QString> keys {QStringLiteral("inboundTag"), QStringLiteral("network"),
                                     QStringLiteral("port"),       QStringLiteral("type"),
                                     QStringLiteral("ruleTag"),    QStringLiteral("outboundTag"),
                                     QStringLiteral("balancerTag")};
    const QJsonArray outbounds = config.value(QStringLiteral("outbounds")).toArray();
    const QJsonObject routing = config.value(QStringLiteral("routing")).toObject();

    QSet<QString> loopbackOutbounds;
    for (const QJsonValue &v : outbounds)
        if (str(v.toObject(), QStringLiteral("protocol")) == QLatin1String("loopback"))
            loopbackOutbounds.insert(str(v.toObject(), QStringLiteral("tag")));

    QJsonArray out;
    for (const QJsonValue &v : routing.value(QStringLiteral("rules")).toArray()) {
        QJsonObject rule = v.toObject();
        const QStringList members = rule.keys();
        // all_of is true for an empty list, so a rule without members, or an entry that is not an
        // object, needs its own test.
        if (rule.isEmpty()
            || !std::all_of(members.begin(), members.end(), [](const QString &k) { return keys.contains(k); }))
            continue; // a rule with any other matcher does not apply to re-entering traffic

        const bool hasInbound = rule.contains(QStringLiteral("inboundTag"));
        const QJsonValue inboundValue = rule.value(QStringLiteral("inboundTag"));
        QStringList inbound;
        // A rule without "inboundTag" applies to every inbound, so it counts as naming all the
        // tags. A text value may hold several: "a,b" gives "a" and "b".
        if (!hasInbound) {
            inbound = tags;
        } else if (inboundValue.isString()) {
            inbound = inboundValue.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            for (const QJsonValue &t : inboundValue.toArray())
                if (t.isString())
                    inbound.append(t.toString());
        }
        // With the tags {"L"}, a rule for "in" and "L" is kept for "L" alone, and a rule for "in"
        // alone is dropped.
        QStringList matched;
        for (const QString &t : inbound)
            if (tags.contains(t))
                matched.append(t);
        if (matched.isEmpty())
            continue;

        // The delay test's routing section carries no balancers, so a balancer has to become a
        // concrete outbound here. An empty result makes the next check drop the rule.
        if (rule.contains(QStringLiteral("balancerTag"))) {
            rule.insert(
                QStringLiteral("outboundTag"),
                balancerTarget(str(rule, QStringLiteral("balancerTag")), routing, outbounds, loopbackOutbounds));
            rule.remove(QStringLiteral("balancerTag"));
        }
        const QJsonValue target = rule.value(QStringLiteral("outboundTag"));
        if (!target.isString() || target.toString().isEmpty())
            continue;
        // A rule that names its inbounds may still lead to another loopback outbound, as a chain
        // with several hops needs.
        if (!hasInbound && loopbackOutbounds.contains(target.toString()))
            continue; // would loop straight back into the chain
        rule.insert(QStringLiteral("inboundTag"), QJsonArray::fromStringList(matched));
        out.append(rule);
    }

    // Spells out the engine's default, the first outbound, for re-entering traffic. Without it
    // such traffic would fall to the test rule that the caller appends. Reading element 0 of an
    // empty array gives an undefined value, so the tag may be read before the check.
    const QString first = str(outbounds.at(0).toObject(), QStringLiteral("tag"));
    if (!outbounds.isEmpty() && !first.isEmpty())
        out.append(QJsonObject {{QStringLiteral("inboundTag"), QJsonArray::fromStringList(tags)},
                                {QStringLiteral("network"), QStringLiteral("tcp,udp")},
                                {QStringLiteral("outboundTag"), first}});
    return out;
}

QString buildForDelayTest(const Profile &profile, const QString &tag)
{
    // The kind of inbound hardly matters, since the result is written with an empty inbound list;
    // the build is needed for its outbounds, routing and policy.
    const QJsonObject config = parse(build(profile, LocalInbound {}));

    QString testTag = tag;
    bool searching = tag.isEmpty();
    QJsonArray outbounds;
    for (const QJsonValue &v : config.value(QStringLiteral("outbounds")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        outbounds.append(o);
        // The first proxy outbound ends the search even when its tag is empty. No test rule is
        // added then, and connections go to the first outbound by default.
        if (searching && ProxyProtocols.contains(str(o, QStringLiteral("protocol")))) {
            testTag = str(o, QStringLiteral("tag"));
            searching = false;
        }
    }

    QJsonArray rules;
    // These must precede the test rule: that one names no inbound, so in front it would also catch
    // traffic coming back from a loopback outbound and break the chain.
    if (const QStringList tags = loopbackTags(config); !tags.isEmpty())
        rules = loopbackRules(config, tags);
    if (!testTag.isEmpty())
        rules.append(QJsonObject {{QStringLiteral("network"), QStringLiteral("tcp,udp")},
                                  {QStringLiteral("outboundTag"), testTag}});

    QJsonObject out {
        {QStringLiteral("log"), QJsonObject {{QStringLiteral("loglevel"), QStringLiteral("none")}}},
        {QStringLiteral("inbounds"), QJsonArray()},
        {QStringLiteral("outbounds"), outbounds},
        {QStringLiteral("routing"),
         QJsonObject {{QStringLiteral("domainStrategy"), QStringLiteral("AsIs")}, {QStringLiteral("rules"), rules}}},
    };
    if (config.contains(QStringLiteral("policy")))
        out.insert(QStringLiteral("policy"), config.value(QStringLiteral("policy")));
    return text(out);
}

} // namespace tavrine::EngineConfigBuilder
