/*
 * Decides whether a server would send traffic unencrypted to a public address, and words the
 * refusal. For a stored server the complete configuration is built first, then the outbound that
 * carries the traffic, or each balancer member in turn, goes through the check of a single
 * outbound. That check weighs address, protocol, stream security and cipher, in this order for
 * VLESS, VMess and Trojan. The verdict is turned into a Russian and English pair, from which the
 * reason functions take the current language. Nothing is kept between calls except a constant list
 * of protocol names.
 */
#include "engine/PlaintextCheck.h"

#include "engine/AddressScope.h"
#include "engine/EngineConfigBuilder.h"
#include "lang/Lang.h"

#include <QHash>

namespace tavrine {

using namespace EngineConfigBuilder;

namespace {

// Settings come flat or nested. A flat "address" wins as soon as the key exists, even if it is
// empty; otherwise the first entry of "vnext", then of "servers", speaks for the outbound.
QString serverAddress(const QJsonObject &settings)
{
    if (settings.contains(QStringLiteral("address")))
        return str(settings, QStringLiteral("address"));
    const QJsonArray vnext = objects(settings, QStringLiteral("vnext"));
    if (!vnext.isEmpty())
        return str(vnext.first().toObject(), QStringLiteral("address"));
    const QJsonArray servers = objects(settings, QStringLiteral("servers"));
    if (!servers.isEmpty())
        return str(servers.first().toObject(), QStringLiteral("address"));
    return {};
}

bool isNoCipher(const QString &method)
{
    return method.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0
        || method.compare(QLatin1String("plain"), Qt::CaseInsensitive) == 0;
}

// VMess leaves the payload unencrypted with "zero" as well as with "none", so both count.
bool isVmessPlain(const QString &security)
{
    const QString s = security.toLower();
    return s == QLatin1String("none") || s == QLatin1String("zero");
}

} // namespace

PlaintextVerdict plaintextVerdict(const QJsonObject &outbound)
{
    const QString protocol = str(outbound, QStringLiteral("protocol")).toLower();
    const QJsonObject settings = outbound.value(QStringLiteral("settings")).toObject();
    // The address comes first: a server that is not public passes, whatever its protocol or
    // cipher.
    if (!isPublicServer(serverAddress(settings)))
        return PlaintextVerdict::Allowed;

    // Shadowsocks is judged by its method alone, before the stream security is read, so TLS around
    // it does not change the verdict.
    if (protocol == QLatin1String("shadowsocks")) {
        if (isNoCipher(str(settings, QStringLiteral("method"))))
            return PlaintextVerdict::ShadowsocksPlain;
        // One entry without a cipher is enough to refuse the outbound.
        for (const QJsonValue &s : objects(settings, QStringLiteral("servers"))) {
            if (isNoCipher(str(s.toObject(), QStringLiteral("method"))))
                return PlaintextVerdict::ShadowsocksPlain;
        }
        return PlaintextVerdict::Allowed;
    }

    // Any other protocol passes, and so does an empty object, whose protocol reads as empty. The
    // profile check below relies on this.
    if (protocol != QLatin1String("vless") && protocol != QLatin1String("vmess") && protocol != QLatin1String("trojan"))
        return PlaintextVerdict::Allowed;

    const QString security =
        str(outbound.value(QStringLiteral("streamSettings")).toObject(), QStringLiteral("security")).toLower();
    // A missing security reads as empty and means the same as "none".
    if (!security.isEmpty() && security != QLatin1String("none"))
        return PlaintextVerdict::Allowed;
    if (protocol != QLatin1String("vmess"))
        return PlaintextVerdict::Unencrypted;

    // VMess encrypts by itself unless a user turned its cipher off.
    for (const QJsonValue &server : objects(settings, QStringLiteral("vnext"))) {
        for (const QJsonValue &user : objects(server.toObject(), QStringLiteral("users"))) {
            if (isVmessPlain(str(user.toObject(), QStringLiteral("security"))))
                return PlaintextVerdict::Unencrypted;
        }
    }
    // In the flat form the cipher stands beside the address instead of in a user entry.
    if (isVmessPlain(str(settings, QStringLiteral("security"))))
        return PlaintextVerdict::Unencrypted;
    return PlaintextVerdict::Allowed;
}

PlaintextVerdict plaintextVerdict(const Profile &profile)
{
    // Only the outbounds are read from the result, so a default inbound will do.
    const QJsonObject config = parse(build(profile, LocalInbound {}));
    static const QStringList plumbing = {QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"),
                                         QStringLiteral("loopback")};
    QHash<QString, QJsonObject> byTag;
    std::optional<QJsonObject> first;
    for (const QJsonValue &v : objects(config, QStringLiteral("outbounds"))) {
        const QJsonObject o = v.toObject();
        // With a repeated tag the later outbound replaces the earlier one in the map, while the
        // first carrying outbound is kept once found.
        byTag.insert(str(o, QStringLiteral("tag")), o);
        if (!first && !plumbing.contains(str(o, QStringLiteral("protocol"))))
            first = o;
    }
    const QStringList members = balancerMembers(profile);
    // Without a balancer the first outbound outside the plumbing list decides; if there is none,
    // the empty object passes.
    if (members.isEmpty())
        return plaintextVerdict(first.value_or(QJsonObject()));
    PlaintextVerdict last = PlaintextVerdict::Allowed;
    // Verdicts Unencrypted, then Allowed, stop at the second member and pass. Unencrypted, then
    // ShadowsocksPlain, refuse with the last member's reason. A tag without an outbound reads as
    // an empty object and passes.
    for (const QString &tag : members) {
        last = plaintextVerdict(byTag.value(tag));
        if (last == PlaintextVerdict::Allowed)
            return last;
    }
    return last;
}

TextPair plaintextText(PlaintextVerdict verdict)
{
    switch (verdict) {
    case PlaintextVerdict::Unencrypted:
        return {QStringLiteral("Сервер передаёт трафик без шифрования, ядро такое больше не допускает. "
                               "Попросите у провайдера сервер с TLS или REALITY."),
                QStringLiteral("The server sends traffic unencrypted, which the core no longer allows. "
                               "Ask the provider for a server with TLS or REALITY.")};
    case PlaintextVerdict::ShadowsocksPlain:
        return {QStringLiteral("Сервер использует Shadowsocks без шифрования, ядро его больше не "
                               "поддерживает. Попросите у провайдера сервер с поддерживаемым шифром."),
                QStringLiteral("The server uses Shadowsocks without encryption, which the core no longer "
                               "supports. Ask the provider for a server with a supported cipher.")};
    case PlaintextVerdict::Allowed:
        break;
    }
    return {};
}

namespace EngineConfigBuilder {

namespace {

// Allowed must give an empty text, because callers read an empty reason as permission to use the
// server.
QString reasonText(PlaintextVerdict verdict)
{
    const TextPair pair = plaintextText(verdict);
    return verdict == PlaintextVerdict::Allowed ? QString() : Lang::t(pair.ru, pair.en);
}

} // namespace

QString plaintextReason(const Profile &profile)
{
    return reasonText(plaintextVerdict(profile));
}

QString plaintextReason(const QJsonObject &outbound)
{
    return reasonText(plaintextVerdict(outbound));
}

} // namespace EngineConfigBuilder

} // namespace tavrine
