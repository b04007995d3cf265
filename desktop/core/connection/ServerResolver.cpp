/*
 * Moves the name lookup of proxy servers out of the engine: server names are gathered from the
 * configuration's outbounds, looked up over DNS over HTTPS, and written back as IPv4 addresses.
 * The names from serverDomains go to resolve, whose map of name to address goes to apply. Lookups
 * of different names run side by side, while the endpoints for one name are tried in turn. A name
 * without a usable answer is missing from the map, and apply then leaves its entries as they were.
 * Nothing is kept between calls; a running lookup lives in its callbacks.
 */
#include "connection/ServerResolver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <memory>

namespace tavrine::ServerResolver {

namespace {

// Only the plain dotted form the engine reads: every octet 0 to 255 in
// ASCII digits without leading zeros. An answer is written into the
// engine's configuration as the server's address, so anything looser would
// hand it an address that is no address.
bool isIpv4(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol
        && address.toString() == text;
}

// Broken JSON, or JSON that is not an object, becomes an empty object, so the callers simply find
// no outbounds.
QJsonObject readObject(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Asks the first endpoint and calls itself with the rest after a failure; an empty list ends the
// chain with an empty string. timeoutMs applies to each request anew, not to the whole chain.
void query(QNetworkAccessManager *manager, QStringList endpoints, const QString &name, int timeoutMs,
           std::function<void(const QString &)> done)
{
    if (endpoints.isEmpty()) {
        done(QString());
        return;
    }
    QUrl url(endpoints.first());
    // Starts from the URL's own query, so parameters already there survive: "?a=1" becomes
    // "?a=1&name=...&type=A".
    QUrlQuery items(url);
    items.addQueryItem(QStringLiteral("name"), name);
    items.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
    url.setQuery(items);
    QNetworkRequest request(url);
    // parseAnswer reads the JSON form, not the binary DNS message.
    request.setRawHeader("Accept", "application/dns-json");
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager->get(request);
    // The manager is the connection's context: if it is destroyed first, done is not called, so it
    // must outlive the lookup.
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, reply, endpoints, name, timeoutMs, done]() mutable {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) {
            const QString address = parseAnswer(reply->readAll());
            if (!address.isEmpty()) {
                done(address);
                return;
            }
        }
        // Reached after a network or HTTP error and also after a reply without a usable address.
        endpoints.removeFirst();
        query(manager, endpoints, name, timeoutMs, done);
    });
}

// Puts the address of a known name into one server entry; the first name
// replaced in the outbound becomes its server name.
bool replaceIn(QJsonObject &entry, const QMap<QString, QString> &addresses, QString &serverName)
{
    // Read before the insert below overwrites it, as it may have to become the server name.
    const QString address = entry.value(QLatin1String("address")).toString();
    const auto it = addresses.constFind(address);
    if (!entry.contains(QLatin1String("address")) || it == addresses.constEnd())
        return false;
    entry.insert(QStringLiteral("address"), it.value());
    if (serverName.isEmpty())
        serverName = address;
    return true;
}

// Qt's JSON types are values, so each changed copy has to be put back into its parent: entry into
// array, array into settings.
bool replaceInArray(QJsonObject &settings, const QString &key, const QMap<QString, QString> &addresses,
                    QString &serverName)
{
    QJsonArray entries = settings.value(key).toArray();
    bool changed = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries[i].isObject())
            continue;
        QJsonObject entry = entries[i].toObject();
        if (replaceIn(entry, addresses, serverName)) {
            entries[i] = entry;
            changed = true;
        }
    }
    if (changed)
        settings.insert(key, entries);
    return changed;
}

// Once the address is an IP, the outbound no longer carries the name there, so it is kept in the
// TLS server name and the transport's host. Values already set stay.
void fixStream(QJsonObject &outbound, const QString &serverName)
{
    QJsonObject stream = outbound.value(QLatin1String("streamSettings")).toObject();
    const QString security = stream.value(QLatin1String("security")).toString();
    // True when the security settings already had a name of their own; the host fields are then
    // left alone. A TLS name filled in here doesn't count, so an empty host gets the same name
    // too.
    bool named = false;
    if (security == QLatin1String("tls")) {
        QJsonObject tls = stream.value(QLatin1String("tlsSettings")).toObject();
        if (tls.value(QLatin1String("serverName")).toString().isEmpty()) {
            tls.insert(QStringLiteral("serverName"), serverName);
            stream.insert(QStringLiteral("tlsSettings"), tls);
        } else {
            named = true;
        }
    } else if (security == QLatin1String("reality")) {
        named = !stream.value(QLatin1String("realitySettings"))
                     .toObject()
                     .value(QLatin1String("serverName"))
                     .toString()
                     .isEmpty();
    }
    if (!named) {
        for (const char *key : {"wsSettings", "httpupgradeSettings", "xhttpSettings", "splithttpSettings"}) {
            const QString k = QLatin1String(key);
            if (!stream.value(k).isObject())
                continue;
            QJsonObject transport = stream.value(k).toObject();
            if (transport.value(QLatin1String("host")).toString().isEmpty()) {
                transport.insert(QStringLiteral("host"), serverName);
                stream.insert(k, transport);
            }
        }
    }
    outbound.insert(QStringLiteral("streamSettings"), stream);
}

} // namespace

QSet<QString> serverDomains(const QString &config)
{
    QSet<QString> names;
    const QJsonArray outbounds = readObject(config).value(QLatin1String("outbounds")).toArray();
    for (const QJsonValue &value : outbounds) {
        const QJsonObject settings = value.toObject().value(QLatin1String("settings")).toObject();
        QList<QJsonObject> entries;
        for (const char *key : {"vnext", "servers"})
            for (const QJsonValue &e : settings.value(QLatin1String(key)).toArray())
                if (e.isObject())
                    entries.append(e.toObject());
        // Settings without a server list count as a server themselves, but only with both an
        // address and a port.
        if (settings.contains(QLatin1String("address")) && settings.contains(QLatin1String("port")))
            entries.append(settings);
        for (const QJsonObject &entry : entries) {
            const QString address = entry.value(QLatin1String("address")).toString();
            if (!address.isEmpty() && !isIpv4(address) && !address.contains(QLatin1Char(':'))
                && address.contains(QLatin1Char('.')))
                names.insert(address);
        }
    }
    return names;
}

// With nothing to ask or nobody to ask, done runs before this returns; otherwise it runs once,
// from the last lookup to end.
void resolve(QNetworkAccessManager *manager, const QSet<QString> &names, const QString &dohUrl, const QString &dnsIp,
             std::function<void(const QMap<QString, QString> &)> done, int timeoutMs)
{
    QStringList endpoints;
    if (dohUrl.startsWith(QLatin1String("https://")))
        endpoints.append(dohUrl);
    if (const QString ip = dnsIp.trimmed(); !ip.isEmpty())
        endpoints.append(QStringLiteral("https://%1/dns-query").arg(ip));
    if (names.isEmpty() || endpoints.isEmpty()) {
        done({});
        return;
    }

    struct State {
        QMap<QString, QString> found;
        qsizetype left = 0;
        std::function<void(const QMap<QString, QString> &)> done;
    };
    auto state = std::make_shared<State>();
    // Set in full before the first query, so done waits for every name. Failures count down too:
    // of three names with one failing, done gets a map of two.
    state->left = names.size();
    state->done = std::move(done);
    for (const QString &name : names) {
        query(manager, endpoints, name, timeoutMs, [state, name](const QString &address) {
            if (!address.isEmpty())
                state->found.insert(name, address);
            if (--state->left == 0)
                state->done(state->found);
        });
    }
}

QString parseAnswer(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return {};
    for (const QJsonValue &record : doc.object().value(QLatin1String("Answer")).toArray()) {
        const QJsonObject r = record.toObject();
        // Type 1 is an A record. A CNAME (type 5) ahead of it is skipped, but the first A record
        // decides: if its data is no plain IPv4, the result is empty and query turns to the next
        // endpoint.
        if (r.value(QLatin1String("type")).toDouble() != 1)
            continue;
        const QString data = r.value(QLatin1String("data")).toString();
        return isIpv4(data) ? data : QString();
    }
    return {};
}

QString apply(const QString &config, const QMap<QString, QString> &addresses)
{
    // Returns the text untouched; past this point it is written anew in compact form, even if no
    // outbound matches.
    if (addresses.isEmpty())
        return config;
    QJsonObject root = readObject(config);
    QJsonArray outbounds = root.value(QLatin1String("outbounds")).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        if (!outbounds[i].isObject())
            continue;
        QJsonObject outbound = outbounds[i].toObject();
        if (!outbound.value(QLatin1String("settings")).isObject())
            continue;
        QJsonObject settings = outbound.value(QLatin1String("settings")).toObject();
        // Fresh for each outbound, so one server's name can't reach another's stream settings.
        QString serverName;
        bool replaced = false;
        if (settings.value(QLatin1String("vnext")).isArray())
            replaced = replaceInArray(settings, QStringLiteral("vnext"), addresses, serverName);
        else if (settings.value(QLatin1String("servers")).isArray())
            replaced = replaceInArray(settings, QStringLiteral("servers"), addresses, serverName);
        else
            replaced = replaceIn(settings, addresses, serverName);
        // Stream settings change only where an address was replaced.
        if (!replaced)
            continue;
        outbound.insert(QStringLiteral("settings"), settings);
        fixStream(outbound, serverName);
        outbounds[i] = outbound;
    }
    root.insert(QStringLiteral("outbounds"), outbounds);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace tavrine::ServerResolver
