// The loopback inbound that the watchdog and the exit-IP lookup use, and the
// reading of exit-IP answers.
#include "engine/steps/DesktopConfig.h"
#include "engine/steps/StepJson.h"

#include <QHostAddress>

namespace tavrine::DesktopConfig {

using namespace stepjson;

namespace {

bool usable(const QJsonObject &inbound)
{
    static const QStringList protocols {QStringLiteral("socks"), QStringLiteral("http"), QStringLiteral("mixed")};
    static const QStringList listens {QString(), QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                                      QStringLiteral("0.0.0.0"), QStringLiteral("::")};
    return protocols.contains(str(inbound, QStringLiteral("protocol")))
        && inbound.value(QStringLiteral("port")).toInt() >= 1
        && listens.contains(str(inbound, QStringLiteral("listen")));
}

// A dotted quad or an IPv6 address; Qt also takes short forms such as "1"
// or "127.1", which no exit-IP service answers with.
bool isAddress(const QString &text)
{
    QHostAddress host;
    if (!host.setAddress(text))
        return false;
    if (host.protocol() == QAbstractSocket::IPv4Protocol)
        return text.count(QLatin1Char('.')) == 3;
    return host.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

// Tags are the outer loop, so their order sets the preference and the order of the inbounds does
// not matter: a usable WatchTag inbound wins even when it is listed last. 0 means that none fits.
int watchPort(const QString &config)
{
    static const QStringList tags {WatchTag, QStringLiteral("tun-in"), QStringLiteral("local-socks"),
                                   QStringLiteral("local-http")};
    const QList<QJsonObject> inbounds = objects(parse(config), QStringLiteral("inbounds"));
    for (const QString &tag : tags)
        for (const QJsonObject &inbound : inbounds)
            if (str(inbound, QStringLiteral("tag")) == tag && usable(inbound))
                return inbound.value(QStringLiteral("port")).toInt();
    return 0;
}

// Adds the inbound only if watchPort finds nothing usable, so a second call on the result returns
// it unchanged. A port of 0 or less also leaves the text alone.
QString withWatchInbound(const QString &config, int port, const QString &user, const QString &password)
{
    if (port <= 0 || watchPort(config) > 0)
        return config;
    QJsonObject root = parse(config);
    QJsonArray inbounds = root.value(QStringLiteral("inbounds")).toArray();
    inbounds.append(loopbackSocksInbound(WatchTag, port, user, password));
    root.insert(QStringLiteral("inbounds"), inbounds);
    return compact(root);
}

std::optional<QNetworkProxy> loopbackProxy(const QString &config)
{
    const int port = watchPort(config);
    if (port <= 0)
        return std::nullopt;
    // watchPort returns only the number, so the inbound is looked up again by port to get its
    // protocol and first account. Without an account, user and password stay empty. "mixed" is
    // dialled as SOCKS5, like "socks".
    for (const QJsonObject &inbound : objects(parse(config), QStringLiteral("inbounds"))) {
        if (inbound.value(QStringLiteral("port")).toInt() != port)
            continue;
        const QJsonObject account = inbound.value(QStringLiteral("settings"))
                                        .toObject()
                                        .value(QStringLiteral("accounts"))
                                        .toArray()
                                        .at(0)
                                        .toObject();
        const auto type = str(inbound, QStringLiteral("protocol")) == QLatin1String("http")
            ? QNetworkProxy::HttpProxy
            : QNetworkProxy::Socks5Proxy;
        return QNetworkProxy(type, QStringLiteral("127.0.0.1"), quint16(port), str(account, QStringLiteral("user")),
                             str(account, QStringLiteral("pass")));
    }
    return std::nullopt;
}

QVariantMap parseExitIp(const QByteArray &body)
{
    QString ip;
    QString country;
    for (const QByteArray &line : body.split('\n')) {
        if (line.startsWith("ip="))
            ip = QString::fromLatin1(line.mid(3)).trimmed();
        else if (line.startsWith("loc="))
            country = QString::fromLatin1(line.mid(4)).trimmed().toLower();
    }
    if (ip.isEmpty())
        ip = QString::fromLatin1(body).trimmed();
    // An error page or other text ends here, and the empty map tells the caller that no address
    // was found.
    if (!isAddress(ip))
        return {};
    // An unusable country code is blanked, not treated as a failure, so the address is still
    // returned.
    if (country.size() != 2 || country == QLatin1String("xx") || country == QLatin1String("t1"))
        country.clear();
    return {{QStringLiteral("ip"), ip}, {QStringLiteral("country"), country}};
}

} // namespace tavrine::DesktopConfig
