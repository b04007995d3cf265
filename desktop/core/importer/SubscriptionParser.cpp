#include "importer/SubscriptionParser.h"

#include "importer/Base64Text.h"
#include "importer/ManualLinks.h"
#include "importer/Numbers.h"
#include "importer/ShareLinkParser.h"
#include "routing/RoutingImport.h"
#include "util/JsonRead.h"
#include "util/ParallelChunks.h"
#include "util/TextParts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrine::SubscriptionParser {

namespace {

// Below this many lines a list is read on one thread.
constexpr qsizetype MinLinesPerChunk = 2000;

const QSet<QString> ProxyProtocols {
    QStringLiteral("vless"),    QStringLiteral("vmess"),     QStringLiteral("trojan"), QStringLiteral("shadowsocks"),
    QStringLiteral("hysteria"), QStringLiteral("wireguard"), QStringLiteral("socks"),  QStringLiteral("http")};

struct Endpoint {
    QString address;
    int port = 0;
};

std::optional<int> wholePort(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (std::floor(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

QJsonObject firstObjectOf(const QJsonObject &settings, const char *key)
{
    const QJsonArray array = settings.value(QLatin1String(key)).toArray();
    return !array.isEmpty() && array.first().isObject() ? array.first().toObject() : QJsonObject();
}

std::optional<Endpoint> serverEndpoint(const QJsonArray &outbounds)
{
    for (const QJsonValue &value : outbounds) {
        const QJsonValue settingsValue = value.toObject().value(QLatin1String("settings"));
        if (!settingsValue.isObject())
            continue;
        const QJsonObject settings = settingsValue.toObject();
        if (const auto wg = json::wireGuardEndpoint(settings))
            return Endpoint {wg->host, wg->port};
        QJsonObject target = firstObjectOf(settings, "vnext");
        if (target.isEmpty())
            target = firstObjectOf(settings, "servers");
        if (target.isEmpty() && settings.contains(QLatin1String("address")))
            target = settings;
        if (target.isEmpty())
            continue;
        const QJsonValue address = target.value(QLatin1String("address"));
        const auto port = wholePort(target.value(QLatin1String("port")));
        if (address.isString() && port)
            return Endpoint {address.toString(), *port};
    }
    return std::nullopt;
}

QString transportLabel(const QJsonArray &outbounds)
{
    for (const QJsonValue &value : outbounds) {
        const QJsonObject outbound = value.toObject();
        const QJsonValue protocolValue = outbound.value(QLatin1String("protocol"));
        if (!protocolValue.isString() || !ProxyProtocols.contains(protocolValue.toString()))
            continue;
        const QString protocol = protocolValue.toString();
        const QJsonObject stream = outbound.value(QLatin1String("streamSettings")).toObject();
        QStringList parts {protocol == QLatin1String("hysteria") ? QStringLiteral("HYSTERIA2") : protocol.toUpper()};
        // WireGuard speaks UDP whatever its stream settings say.
        if (protocol == QLatin1String("wireguard")) {
            parts.append(QStringLiteral("UDP"));
        } else if (protocol != QLatin1String("shadowsocks") && protocol != QLatin1String("hysteria")) {
            const QJsonValue network = stream.value(QLatin1String("network"));
            parts.append(network.isString() ? network.toString().toUpper() : QStringLiteral("TCP"));
        }
        const QJsonValue security = stream.value(QLatin1String("security"));
        if (security.isString() && !security.toString().isEmpty() && security.toString() != QLatin1String("none"))
            parts.append(security.toString().toUpper());
        return parts.join(QLatin1String(" / "));
    }
    return QString();
}

// One server of a configuration that has "outbounds"; `index` numbers the
// servers without a name or address.
ImportedServer serverOf(const QJsonObject &config, qsizetype index, QString engineJson = QString())
{
    const QJsonArray outbounds = config.value(QLatin1String("outbounds")).toArray();
    ImportedServer server;
    if (const auto endpoint = serverEndpoint(outbounds)) {
        server.address = endpoint->address;
        server.port = endpoint->port;
    }
    const QJsonValue remarks = config.value(QLatin1String("remarks"));
    if (remarks.isString())
        server.name = remarks.toString();
    else if (!server.address.isEmpty())
        server.name = server.address;
    else
        server.name = QStringLiteral("Config %1").arg(index + 1);
    server.engineJson = engineJson.isEmpty() ? QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))
                                             : std::move(engineJson);
    const QJsonValue description =
        config.value(QLatin1String("meta")).toObject().value(QLatin1String("serverDescription"));
    if (description.isString())
        server.description = description.toString();
    server.transport = transportLabel(outbounds);
    return server;
}

// Every configuration with "outbounds" becomes one server; nothing when the
// text is no JSON object or array.
std::optional<QList<ImportedServer>> parseEngineJson(QStringView text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QList<QJsonObject> configs;
    if (doc.isArray()) {
        for (const QJsonValue &value : doc.array())
            if (value.isObject())
                configs.append(value.toObject());
    } else if (doc.isObject()) {
        configs.append(doc.object());
    } else {
        return std::nullopt;
    }

    QList<ImportedServer> servers;
    for (const QJsonObject &config : configs)
        if (config.contains(QLatin1String("outbounds")))
            servers.append(serverOf(config, servers.size()));
    return servers;
}

// Calls visit with each line of the text as a view, until it returns false.
template <typename Visit> void forEachLine(QStringView text, Visit &&visit)
{
    while (true) {
        const qsizetype end = text.indexOf(u'\n');
        if (!visit(end < 0 ? text : text.first(end)) || end < 0)
            return;
        text = text.sliced(end + 1);
    }
}

// The scheme test a pasted line passes: blanks around it and carriage
// returns inside it do not count.
bool isShareLinkLine(QStringView line)
{
    line = line.trimmed();
    if (!line.contains(u'\r'))
        return ShareLinkParser::isShareLink(line);
    QString cleaned = line.toString();
    cleaned.remove(u'\r');
    return ShareLinkParser::isShareLink(cleaned);
}

// The servers of a text of links, one per line; other lines are skipped.
QList<ImportedServer> serversOfLines(QStringView text)
{
    // The lines with a scheme found first, so that the list is made once at
    // the size it may reach: a server is large, and a body of many other
    // lines must not reserve room for them.
    QList<QStringView> lines;
    forEachLine(text, [&lines](QStringView raw) {
        const QStringView line = raw.trimmed();
        if (schemeEnd(line) > 0)
            lines.append(line);
        return true;
    });
    // Lines are read independently: a long list is read on every core, each
    // chunk into a list of its own, joined in order after.
    std::vector<QList<ImportedServer>> parts(size_t(chunkCount(lines.size(), MinLinesPerChunk)));
    forChunks(lines.size(), MinLinesPerChunk, [&](qsizetype chunk, qsizetype begin, qsizetype end) {
        QList<ImportedServer> &servers = parts[size_t(chunk)];
        servers.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i) {
            const QStringView line = lines.at(i);
            if (ManualLinks::isLink(line)) {
                if (auto server = ManualLinks::server(line))
                    servers.append(std::move(*server));
            } else if (ShareLinkParser::isShareLink(line)) {
                if (auto parsed = ShareLinkParser::parse(line)) {
                    // Built in place: a server is large, and moving it costs.
                    ImportedServer &server = servers.emplaceBack();
                    server.name = std::move(parsed->first);
                    server.address = parsed->second.address;
                    server.port = parsed->second.port;
                    server.outbound.emplace(std::move(parsed->second));
                }
            }
        }
    });
    if (parts.size() == 1)
        return std::move(parts.front());
    qsizetype total = 0;
    for (const QList<ImportedServer> &part : parts)
        total += part.size();
    QList<ImportedServer> servers;
    servers.reserve(total);
    for (QList<ImportedServer> &part : parts) {
        for (ImportedServer &server : part)
            servers.append(std::move(server));
        part = {};
    }
    return servers;
}

QStringList routingLinksOfLines(QStringView text)
{
    // A link is told by how its line begins, and the longest beginning is
    // far shorter than this: the test looks at no more of a line, so a long
    // list is not copied line by line.
    constexpr qsizetype Head = 64;
    QStringList links;
    for (const QStringView raw : text.tokenize(u'\n')) {
        const QStringView line = raw.trimmed();
        if (RoutingImport::isLink(line.left(Head).toString()))
            links.append(line.toString());
    }
    return links;
}

} // namespace

QList<ImportedServer> parse(const QString &input)
{
    // Views into the input throughout: a body can be megabytes long.
    QStringView text = QStringView(input).trimmed();
    if (text.startsWith(QChar(0xFEFF)))
        text = text.sliced(1);

    if (text.startsWith(u'[') || text.startsWith(u'{')) {
        if (auto servers = parseEngineJson(text))
            return std::move(*servers);
    }

    // Every share link has a ":"; a base64 body has none, so its lines need
    // no look.
    bool hasShareLink = false;
    if (text.contains(u':')) {
        forEachLine(text, [&hasShareLink](QStringView line) {
            hasShareLink = isShareLinkLine(line);
            return !hasShareLink;
        });
    }
    if (!hasShareLink) {
        if (const auto decoded = decodeBase64(text))
            return serversOfLines(*decoded);
    }
    return serversOfLines(text);
}

QStringList routingLinks(const QString &input)
{
    // A byte-order mark would hide a link on the first line.
    QString text = input;
    if (text.trimmed().startsWith(QChar(0xFEFF)))
        text.remove(text.indexOf(QChar(0xFEFF)), 1);
    const QStringList links = routingLinksOfLines(text);
    if (!links.isEmpty())
        return links;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'['))
        return {};
    // The decoder passes over line breaks itself.
    const auto decoded = decodeBase64(QStringView(text).trimmed());
    return decoded ? routingLinksOfLines(*decoded) : QStringList();
}

std::optional<bool> flag(const QString &text)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("1") || value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("0") || value == QLatin1String("false"))
        return false;
    return std::nullopt;
}

QString decodeTitle(const QString &text)
{
    static const QLatin1String prefix("base64:");
    if (!text.startsWith(prefix))
        return text;
    const auto decoded = decodeBase64(text.mid(prefix.size()));
    return decoded ? *decoded : text;
}

} // namespace tavrine::SubscriptionParser
