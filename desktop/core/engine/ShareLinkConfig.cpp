// A share-link server as a complete configuration, and the builder's entry
// that picks the road for a profile.
#include "engine/EngineConfigBuilder.h"

namespace tavrine::EngineConfigBuilder {

QString fromOutbound(const Outbound &outbound, const LocalInbound &inbound)
{
    // The server's outbound must stay first: the engine sends traffic that no rule matches to the
    // first outbound, and the rules below have no catch-all.
    const QJsonArray outbounds {
        outboundJson(outbound),
        QJsonObject {{QStringLiteral("tag"), DirectTag}, {QStringLiteral("protocol"), QStringLiteral("freedom")}},
        QJsonObject {{QStringLiteral("tag"), BlockTag}, {QStringLiteral("protocol"), QStringLiteral("blackhole")}},
        ownDnsOutbound(DnsOutTag, ProxyTag)};
    // Rules are tried in order and the first match wins. The port 53 rule comes first so that a
    // DNS query from the TUN to a resolver on a private address still reaches the DNS outbound
    // instead of going direct.
    const QJsonArray rules {QJsonObject {{QStringLiteral("inboundTag"), QJsonArray {TunTag}},
                                         {QStringLiteral("port"), QStringLiteral("53")},
                                         {QStringLiteral("outboundTag"), DnsOutTag}},
                            QJsonObject {{QStringLiteral("ip"), QJsonArray::fromStringList(PrivateNetworks)},
                                         {QStringLiteral("outboundTag"), DirectTag}}};

    // With "AsIs" names are not resolved for routing, so the private network rule matches
    // connections made to an IP address.
    const QJsonObject config {
        {QStringLiteral("log"), QJsonObject {{QStringLiteral("loglevel"), QStringLiteral("warning")}}},
        {QStringLiteral("stats"), QJsonObject()},
        {QStringLiteral("policy"), QJsonObject {{QStringLiteral("system"), statsPolicy()}}},
        {QStringLiteral("dns"),
         QJsonObject {{QStringLiteral("servers"), QJsonArray {primaryResolver, secondaryResolver}}}},
        {QStringLiteral("inbounds"), QJsonArray {localInbound(inbound, std::nullopt, 0)}},
        {QStringLiteral("outbounds"), outbounds},
        {QStringLiteral("routing"),
         QJsonObject {{QStringLiteral("domainStrategy"), QStringLiteral("AsIs")}, {QStringLiteral("rules"), rules}}}};
    return text(config);
}

// A whole engine configuration wins over a parsed outbound when a profile has both. A profile with
// neither gives an empty text.
QString build(const Profile &profile, const LocalInbound &inbound)
{
    if (!profile.engineJson.isEmpty())
        return adaptJson(profile.engineJson, inbound);
    if (profile.outbound)
        return fromOutbound(*profile.outbound, inbound);
    return {};
}

} // namespace tavrine::EngineConfigBuilder
