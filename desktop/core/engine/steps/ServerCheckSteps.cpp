// The loopback inbound through which the connection's server is asked
// whether it still carries traffic. Its traffic goes to the server whatever
// the routing rules say: a check sent where the rules send it would test a
// direct route for a test URL that a rule keeps off the server.
#include "engine/steps/DesktopConfig.h"
#include "engine/steps/StepJson.h"

namespace tavrine::DesktopConfig {

using namespace stepjson;

namespace {

// The rule member that reaches the server: the outbound share links are
// built with, else the configuration's first balancer (its servers carry the
// traffic in turn), else its first outbound that leaves for a server.
std::optional<std::pair<QString, QString>> serverTarget(const QJsonObject &root)
{
    static const QStringList local {QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"),
                                    QStringLiteral("loopback")};
    const QList<QJsonObject> outbounds = objects(root, QStringLiteral("outbounds"));
    for (const QJsonObject &outbound : outbounds)
        if (str(outbound, QStringLiteral("tag")) == EngineConfigBuilder::ProxyTag)
            return std::pair {QStringLiteral("outboundTag"), EngineConfigBuilder::ProxyTag};
    for (const QJsonObject &balancer :
         objects(root.value(QStringLiteral("routing")).toObject(), QStringLiteral("balancers")))
        if (const QString tag = str(balancer, QStringLiteral("tag")); !tag.isEmpty())
            return std::pair {QStringLiteral("balancerTag"), tag};
    for (const QJsonObject &outbound : outbounds) {
        const QString tag = str(outbound, QStringLiteral("tag"));
        if (!tag.isEmpty() && !local.contains(str(outbound, QStringLiteral("protocol"))))
            return std::pair {QStringLiteral("outboundTag"), tag};
    }
    return std::nullopt;
}

} // namespace

QString withServerCheckInbound(const QString &config, int port, const QString &user, const QString &password)
{
    QJsonObject root = parse(config);
    const std::optional<std::pair<QString, QString>> target = serverTarget(root);
    if (port <= 0 || !target)
        return config;
    QJsonArray inbounds = root.value(QStringLiteral("inbounds")).toArray();
    inbounds.append(loopbackSocksInbound(CheckTag, port, user, password));
    root.insert(QStringLiteral("inbounds"), inbounds);

    // First, so no rule of the user's sees the check.
    QJsonObject routing = root.value(QStringLiteral("routing")).toObject();
    QJsonArray rules = routing.value(QStringLiteral("rules")).toArray();
    rules.prepend(QJsonObject {{QStringLiteral("type"), QStringLiteral("field")},
                               {QStringLiteral("inboundTag"), QJsonArray {CheckTag}},
                               {target->first, target->second}});
    routing.insert(QStringLiteral("rules"), rules);
    root.insert(QStringLiteral("routing"), routing);
    return compact(root);
}

std::optional<QNetworkProxy> serverCheckProxy(const QString &config)
{
    for (const QJsonObject &inbound : objects(parse(config), QStringLiteral("inbounds"))) {
        if (str(inbound, QStringLiteral("tag")) != CheckTag)
            continue;
        const int port = inbound.value(QStringLiteral("port")).toInt();
        if (port < 1 || port > 65535)
            return std::nullopt;
        const QJsonObject account = inbound.value(QStringLiteral("settings"))
                                        .toObject()
                                        .value(QStringLiteral("accounts"))
                                        .toArray()
                                        .at(0)
                                        .toObject();
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), quint16(port),
                             str(account, QStringLiteral("user")), str(account, QStringLiteral("pass")));
    }
    return std::nullopt;
}

} // namespace tavrine::DesktopConfig
