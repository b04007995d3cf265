// The small objects every configuration shares: the local inbound, the
// statistics policy, accounts, the program's DNS outbound and the log section.
#include "engine/EngineConfigBuilder.h"

namespace tavrine::EngineConfigBuilder {

namespace {

// The default sniffing object and the merge in tunSniffing both read this list, so a protocol
// added here reaches both.
const QStringList &sniffedProtocols()
{
    static const QStringList list = {QStringLiteral("http"), QStringLiteral("tls"), QStringLiteral("quic")};
    return list;
}

// A TUN-side inbound must sniff, or domain rules never match: keep the
// user's enabled object but make sure the three protocols are sniffed.
QJsonObject tunSniffing(const std::optional<QJsonObject> &given)
{
    // Only a JSON true counts as enabled. A missing key, the text "true" or the number 1 drops the
    // whole given object, its other keys included, and the default takes its place.
    if (!given || given->value(QStringLiteral("enabled")) != QJsonValue(true))
        return defaultSniffing();
    QJsonObject out = *given;
    QJsonArray dest = given->value(QStringLiteral("destOverride")).toArray();
    // Missing names go to the end and names already there are not repeated: ["tls", "fakedns"]
    // becomes ["tls", "fakedns", "http", "quic"]. A missing destOverride reads as an empty array
    // and receives all three.
    for (const QString &p : sniffedProtocols()) {
        if (!dest.contains(QJsonValue(p)))
            dest.append(p);
    }
    out.insert(QStringLiteral("destOverride"), dest);
    return out;
}

} // namespace

QJsonObject defaultSniffing()
{
    return QJsonObject {{QStringLiteral("enabled"), true},
                        {QStringLiteral("destOverride"), QJsonArray::fromStringList(sniffedProtocols())},
                        {QStringLiteral("routeOnly"), true}};
}

QJsonObject statsPolicy()
{
    return QJsonObject {{QStringLiteral("statsInboundUplink"), true},
                        {QStringLiteral("statsInboundDownlink"), true},
                        {QStringLiteral("statsOutboundUplink"), true},
                        {QStringLiteral("statsOutboundDownlink"), true}};
}

QJsonObject account(const QString &user, const QString &password)
{
    return QJsonObject {{QStringLiteral("user"), user}, {QStringLiteral("pass"), password}};
}

// The kind selects address, port, protocol and settings; user level and sniffing are added after
// the switch for every kind. The kind is a plain int, so a value outside the enum takes the
// default branch and behaves like ProxySocks.
QJsonObject localInbound(const LocalInbound &inbound, const std::optional<QJsonObject> &sniffing, int userLevel)
{
    static const QString loopback = QStringLiteral("127.0.0.1");
    QJsonObject in {{QStringLiteral("tag"), TunTag}};
    QJsonObject settings;
    switch (inbound.kind) {
    case LocalInbound::EngineTun:
        // A TUN interface has no listening port, so the port, user and password of the
        // LocalInbound are not read for this kind.
        in.insert(QStringLiteral("port"), 0);
        in.insert(QStringLiteral("protocol"), QStringLiteral("tun"));
        settings.insert(QStringLiteral("name"), EngineTunName);
        settings.insert(QStringLiteral("mtu"), 1500);
        break;
    case LocalInbound::ProviderSocks:
        in.insert(QStringLiteral("listen"), loopback);
        in.insert(QStringLiteral("port"), inbound.port);
        in.insert(QStringLiteral("protocol"), QStringLiteral("socks"));
        // The provider always authenticates, even with an empty user.
        settings.insert(QStringLiteral("auth"), QStringLiteral("password"));
        settings.insert(QStringLiteral("accounts"), QJsonArray {account(inbound.user, inbound.password)});
        settings.insert(QStringLiteral("udp"), true);
        // The address that the SOCKS reply names for UDP, so datagrams stay on loopback just like
        // the TCP side.
        settings.insert(QStringLiteral("ip"), loopback);
        break;
    default:
        // Only this branch reads allowLan; a ProviderSocks inbound stays on loopback whatever the
        // flag says.
        in.insert(QStringLiteral("listen"), inbound.allowLan ? QStringLiteral("0.0.0.0") : loopback);
        in.insert(QStringLiteral("port"), inbound.port);
        in.insert(QStringLiteral("protocol"), QStringLiteral("socks"));
        if (!inbound.user.isEmpty()) {
            settings.insert(QStringLiteral("auth"), QStringLiteral("password"));
            settings.insert(QStringLiteral("accounts"), QJsonArray {account(inbound.user, inbound.password)});
        } else {
            // The user alone decides: a password stored without a user is not written.
            settings.insert(QStringLiteral("auth"), QStringLiteral("noauth"));
        }
        settings.insert(QStringLiteral("udp"), true);
        break;
    }
    if (userLevel != 0)
        settings.insert(QStringLiteral("userLevel"), userLevel);
    in.insert(QStringLiteral("settings"), settings);

    // The two TUN-side kinds merge the given object with the required protocols. For the proxy
    // kind it is passed on unchanged, even when it is disabled or empty; only an absent one gets
    // the default.
    if (inbound.kind == LocalInbound::EngineTun || inbound.kind == LocalInbound::ProviderSocks)
        in.insert(QStringLiteral("sniffing"), tunSniffing(sniffing));
    else
        in.insert(QStringLiteral("sniffing"), sniffing ? *sniffing : defaultSniffing());
    return in;
}

QJsonObject ownDnsOutbound(const QString &tag, const QString &dialer)
{
    QJsonObject out {{QStringLiteral("tag"), tag}, {QStringLiteral("protocol"), QStringLiteral("dns")}};
    if (dialer.isEmpty())
        return out;
    // Query types 1 and 28 are A and AAAA. The second rule has no condition, so it has to stay
    // behind the hijack rule, or it would take those queries too.
    const QJsonArray rules {QJsonObject {{QStringLiteral("action"), QStringLiteral("hijack")},
                                         {QStringLiteral("qType"), QStringLiteral("1,28")}},
                            QJsonObject {{QStringLiteral("action"), QStringLiteral("direct")}}};
    out.insert(QStringLiteral("settings"), QJsonObject {{QStringLiteral("rules"), rules}});
    // dialerProxy refers to another outbound by its tag, so the dialer must be present in the same
    // configuration.
    out.insert(QStringLiteral("streamSettings"),
               QJsonObject {{QStringLiteral("sockopt"), QJsonObject {{QStringLiteral("dialerProxy"), dialer}}}});
    return out;
}

QString withLogs(const QString &config, const QString &errorPath, const QString &accessPath, const QString &level)
{
    QJsonObject root = parse(config);
    // The insert replaces the whole section, so other keys of an earlier "log" disappear. Text
    // that reads as empty gives a configuration holding nothing but this section.
    root.insert(QStringLiteral("log"),
                QJsonObject {{QStringLiteral("loglevel"), level},
                             {QStringLiteral("error"), errorPath},
                             {QStringLiteral("access"), accessPath}});
    return text(root);
}

} // namespace tavrine::EngineConfigBuilder
