// Routing by program: per-app bypass or proxy-only rules, and the block list.
#include "engine/steps/DesktopConfig.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/steps/StepJson.h"

#include <QSet>

namespace tavrine::DesktopConfig {

using namespace stepjson;

namespace {

const QString TunInTag = QStringLiteral("tun-in");

QStringList programList(const QStringList &apps)
{
    // Blank entries are dropped so that a list of nothing but blanks counts as empty, which both
    // callers treat as nothing to do.
    QStringList out;
    for (const QString &app : apps)
        if (const QString t = app.trimmed(); !t.isEmpty())
            out.append(t);
    return out;
}

// Puts the new rules behind the rules that lead to a DNS outbound; in the
// proxy-only mode the other rules go, so that only the listed programs are
// proxied.
QJsonObject withDirectRules(QJsonObject root, const QList<QJsonObject> &rules, bool dropOthers)
{
    const QList<QJsonObject> outbounds = objects(root, QStringLiteral("outbounds"));
    QJsonObject routing = root.value(QStringLiteral("routing")).toObject();
    const QList<QJsonObject> existing = objects(routing, QStringLiteral("rules"));

    QSet<QString> dnsTags;
    bool haveDirect = false;
    for (const QJsonObject &o : outbounds) {
        const QString tag = str(o, QStringLiteral("tag"));
        if (str(o, QStringLiteral("protocol")) == QLatin1String("dns") && !tag.isEmpty())
            dnsTags.insert(tag);
        haveDirect = haveDirect || tag == PerAppDirectTag;
    }

    QList<QJsonObject> dnsRules;
    QList<QJsonObject> others;
    // DNS rules are gathered from anywhere in the list, not just its head, and each group keeps
    // its inner order. A rule without a string outboundTag, such as a balancer rule, lands in the
    // others.
    for (const QJsonObject &rule : existing) {
        const QJsonValue target = rule.value(QStringLiteral("outboundTag"));
        if (target.isString() && dnsTags.contains(target.toString()))
            dnsRules.append(rule);
        else
            others.append(rule);
    }
    QList<QJsonObject> result = dnsRules + rules;
    if (!dropOthers)
        result += others;

    QJsonArray outArray = toArray(outbounds);
    // Appended at the end, because the engine sends traffic that no rule matches to the first
    // outbound. An outbound that already has the tag is reused.
    if (!haveDirect)
        outArray.append(QJsonObject {{QStringLiteral("tag"), PerAppDirectTag},
                                     {QStringLiteral("protocol"), QStringLiteral("freedom")}});
    routing.insert(QStringLiteral("rules"), toArray(result));
    root.insert(QStringLiteral("routing"), routing);
    root.insert(QStringLiteral("outbounds"), outArray);
    return root;
}

} // namespace

QString withPerApp(const QString &config, const QString &mode, const QStringList &apps)
{
    static const QSet<QString> catchAllKeys {QStringLiteral("balancerTag"), QStringLiteral("network"),
                                             QStringLiteral("type"), QStringLiteral("ruleTag")};
    const QStringList programs = programList(apps);
    // Returns the text untouched. Without this check, mode ON with no programs would add the rule
    // that sends everything direct.
    if (mode == QLatin1String("OFF") || programs.isEmpty())
        return config;

    QJsonObject root = parse(config);
    const QList<QJsonObject> outbounds = objects(root, QStringLiteral("outbounds"));
    const QList<QJsonObject> rules = objects(root.value(QStringLiteral("routing")).toObject(), QStringLiteral("rules"));

    // Where the chosen programs' traffic goes: the balancer of a catch-all
    // rule, else the first outbound that reaches a server.
    QString targetKey;
    QString targetValue;
    // Searched from the end, where a catch-all rule has its place. One key outside the set, such
    // as "domain", means the rule takes only part of the traffic, so it is passed over.
    for (auto it = rules.crbegin(); it != rules.crend(); ++it) {
        if (!it->contains(QStringLiteral("balancerTag")))
            continue;
        const QStringList keys = it->keys();
        if (std::all_of(keys.begin(), keys.end(), [](const QString &k) { return catchAllKeys.contains(k); })) {
            targetKey = QStringLiteral("balancerTag");
            targetValue = str(*it, QStringLiteral("balancerTag"));
            break;
        }
    }
    if (targetKey.isEmpty()) {
        static const QStringList local {QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"),
                                        QStringLiteral("loopback")};
        // Only the first outbound that is not local counts. If it has no tag the search ends there
        // and no later one is tried.
        for (const QJsonObject &o : outbounds) {
            if (local.contains(str(o, QStringLiteral("protocol"))))
                continue;
            if (const QString tag = str(o, QStringLiteral("tag")); !tag.isEmpty()) {
                targetKey = QStringLiteral("outboundTag");
                targetValue = tag;
            }
            break;
        }
    }
    // This holds for BYPASS too, though its rule does not use the target: a configuration with no
    // server to bypass stays as it is.
    if (targetKey.isEmpty())
        return config;

    QJsonObject rule1 {{QStringLiteral("process"), QJsonArray::fromStringList(programs)}};
    if (mode == QLatin1String("BYPASS"))
        rule1.insert(QStringLiteral("outboundTag"), PerAppDirectTag);
    else
        rule1.insert(targetKey, targetValue);
    QList<QJsonObject> newRules {rule1};
    // Must follow the program rule, since it matches the listed programs as well and the first
    // match wins. Only ON adds it; BYPASS leaves other programs to the existing rules.
    if (mode == QLatin1String("ON"))
        newRules.append(QJsonObject {{QStringLiteral("network"), QStringLiteral("tcp,udp")},
                                     {QStringLiteral("outboundTag"), PerAppDirectTag}});

    if (!EngineConfigBuilder::loopbackTags(root).isEmpty()) {
        // Chained configurations re-enter through loopback inbounds; the new
        // rules must match only traffic from the machine's own inbounds.
        QStringList inboundTags;
        for (const QJsonObject &in : objects(root, QStringLiteral("inbounds")))
            if (const QString tag = str(in, QStringLiteral("tag")); !tag.isEmpty())
                inboundTags.append(tag);
        // Added even when the configuration lists no such inbound, or the new rules would miss
        // traffic that enters through the TUN.
        if (!inboundTags.contains(TunInTag))
            inboundTags.append(TunInTag);
        // The engine's own DNS queries carry this tag as their inbound, so they need it to match
        // the new rules.
        if (const QString dnsTag = str(root.value(QStringLiteral("dns")).toObject(), QStringLiteral("tag"));
            !dnsTag.isEmpty())
            inboundTags.append(dnsTag);
        for (QJsonObject &r : newRules)
            r.insert(QStringLiteral("inboundTag"), QJsonArray::fromStringList(inboundTags));
        // The other rules stay even in mode ON: traffic that comes back in through a loopback does
        // not match the new rules and still needs them.
        root = withDirectRules(root, newRules, false);
    } else {
        root = withDirectRules(root, newRules, mode == QLatin1String("ON"));
    }
    return compact(root);
}

QString withBlockedApps(const QString &config, const QStringList &apps)
{
    const QStringList programs = programList(apps);
    if (programs.isEmpty())
        return config;
    QJsonObject root = parse(config);
    QJsonObject routing = root.value(QStringLiteral("routing")).toObject();
    QJsonArray rules = routing.value(QStringLiteral("rules")).toArray();
    // Goes ahead of every rule, the DNS ones included, so no other rule can let a blocked program
    // through. Run this after withPerApp: the other way round, that step would put its own rules
    // in front of this one or, in mode ON without loopbacks, drop it.
    rules.insert(0,
                 QJsonObject {{QStringLiteral("process"), QJsonArray::fromStringList(programs)},
                              {QStringLiteral("outboundTag"), BlockAppsTag}});
    routing.insert(QStringLiteral("rules"), rules);
    root.insert(QStringLiteral("routing"), routing);
    QJsonArray outbounds = root.value(QStringLiteral("outbounds")).toArray();
    // Added last so that the first outbound, the default for unmatched traffic, does not become
    // the blackhole.
    outbounds.append(
        QJsonObject {{QStringLiteral("tag"), BlockAppsTag}, {QStringLiteral("protocol"), QStringLiteral("blackhole")}});
    root.insert(QStringLiteral("outbounds"), outbounds);
    return compact(root);
}

} // namespace tavrine::DesktopConfig
