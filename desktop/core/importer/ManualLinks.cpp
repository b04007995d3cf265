/*
 * Recognises the links by scheme and hands each to its builder. parse() and server() share
 * configOf() and differ only in what they return: the first reads the JSON text back into an
 * object, the second moves the text into a list entry unparsed.
 */
#include "importer/ManualLinks.h"

#include "importer/ManualLinkParts.h"
#include "util/TextParts.h"

#include <QJsonDocument>

namespace tavrine::ManualLinks {

bool isLink(QStringView text)
{
    text = text.trimmed();
    const qsizetype sep = schemeEnd(text);
    if (sep < 0)
        return false;
    const QStringView scheme = text.first(sep);
    // The same six schemes are tested in configOf(). One added only here would be recognised as a
    // link and still give nothing.
    for (const char *known : {"hysteria2", "hy2", "socks", "socks5", "wireguard", "wg"})
        if (isLowered(scheme, QLatin1String(known)))
            return true;
    return false;
}

namespace {

std::optional<LinkConfig> configOf(QStringView text)
{
    // The builders receive the link trimmed, so blanks around it don't reach the name or the host.
    const QStringView link = text.trimmed();
    const qsizetype sep = schemeEnd(link);
    if (sep < 0)
        return std::nullopt;
    const QStringView scheme = link.first(sep);
    if (isLowered(scheme, QLatin1String("hysteria2")) || isLowered(scheme, QLatin1String("hy2")))
        return hysteria(link);
    if (isLowered(scheme, QLatin1String("socks")) || isLowered(scheme, QLatin1String("socks5")))
        return socks(link);
    if (isLowered(scheme, QLatin1String("wireguard")) || isLowered(scheme, QLatin1String("wg")))
        return wireGuard(link);
    return std::nullopt;
}

} // namespace

std::optional<QJsonObject> parse(QStringView text)
{
    const auto made = configOf(text);
    if (!made)
        return std::nullopt;
    // The text comes from config(), whose envelope is an object. Text that didn't parse would give
    // an empty object here, not nullopt.
    return QJsonDocument::fromJson(made->json.toUtf8()).object();
}

std::optional<ImportedServer> server(QStringView text)
{
    auto made = configOf(text);
    if (!made)
        return std::nullopt;
    ImportedServer server;
    // `made` is local and not used again, so its strings are moved out instead of copied.
    server.name = std::move(made->remarks);
    server.engineJson = std::move(made->json);
    server.address = std::move(made->server.host);
    server.port = made->server.port;
    server.transport = std::move(made->transport);
    return server;
}

} // namespace tavrine::ManualLinks
