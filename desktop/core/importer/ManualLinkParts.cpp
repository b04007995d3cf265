#include "importer/ManualLinkParts.h"

#include "importer/Numbers.h"
#include "importer/ShareUrl.h"
#include "util/TextParts.h"

namespace tavrine::ManualLinks {

QString schemeOf(const QString &text)
{
    const qsizetype sep = text.indexOf(QLatin1String("://"));
    return sep < 0 ? QString() : text.left(sep).toLower();
}

Parts split(const QString &link)
{
    Parts parts;
    QString rest = after(link, QStringLiteral("://"), QString());
    parts.name = ShareUrl::decode(after(rest, QStringLiteral("#"), QString()));
    rest = before(rest, QStringLiteral("#"));

    const auto pieces = after(rest, QStringLiteral("?"), QString()).split(u'&', Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QString value = ShareUrl::decode(after(piece, QStringLiteral("="), QString()));
        parts.query.insert(ShareUrl::decode(before(piece, QStringLiteral("="))).toLower(), value);
    }
    rest = before(rest, QStringLiteral("?"));

    while (rest.endsWith(u'/'))
        rest.chop(1);

    QString hostPort = rest;
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        parts.hasUser = true;
        parts.user = rest.left(at);
        hostPort = rest.mid(at + 1);
    }

    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            parts.host = hostPort.mid(1);
        } else {
            parts.host = hostPort.mid(1, close - 1);
            parts.port = hostPort.mid(close + 1);
            if (parts.port.startsWith(u':'))
                parts.port.remove(0, 1);
        }
    } else if (hostPort.count(u':') == 1) {
        parts.host = before(hostPort, QStringLiteral(":"));
        parts.port = after(hostPort, QStringLiteral(":"), QString());
    } else {
        parts.host = hostPort;
    }
    return parts;
}

QString param(const Parts &parts, const QStringList &names)
{
    for (const QString &name : names) {
        const QString value = parts.query.value(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QStringList list(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String(","));
    flat.replace(u'\n', u',');
    flat.replace(u'\r', u',');
    QStringList items;
    for (const QString &piece : flat.split(u',')) {
        const QString item = piece.trimmed();
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

int portNumber(const QString &text)
{
    const auto number = decimalInt64(text.trimmed());
    return number && *number >= 1 && *number <= 65535 ? int(*number) : 0;
}

LinkConfig config(const QString &name, const QString &host, int port, jsontext::Object outbound, ServerAddress server,
                  QString transport)
{
    using jsontext::Object;
    outbound.text(QLatin1String("tag"), u"proxy");
    LinkConfig made;
    made.remarks = name.trimmed();
    if (made.remarks.isEmpty())
        made.remarks = host + u':' + QString::number(port);
    const QStringList outbounds {
        outbound.json(),
        Object().text(QLatin1String("tag"), u"direct").text(QLatin1String("protocol"), u"freedom").json(),
        Object().text(QLatin1String("tag"), u"block").text(QLatin1String("protocol"), u"blackhole").json(),
    };
    made.json = Object()
                    .text(QLatin1String("remarks"), made.remarks)
                    .raw(QLatin1String("outbounds"), jsontext::values(outbounds))
                    .json();
    made.server = std::move(server);
    made.transport = std::move(transport);
    return made;
}

} // namespace tavrine::ManualLinks
