/*
 * Takes a link apart and, at the other end, wraps a finished outbound into the configuration text.
 * split() works from the outside in: fragment, query, closing slashes, user, then host and port.
 * It refuses nothing and leaves what is missing empty, so the builders must judge the parts
 * themselves, with portNumber(), param() and list() to help. config() is the last step and takes
 * over the outbound.
 */
#include "importer/ManualLinkParts.h"

#include "importer/Numbers.h"
#include "importer/ShareUrl.h"
#include "util/TextParts.h"

#include <algorithm>

namespace tavrine::ManualLinks {

Parts split(QStringView link)
{
    Parts parts;
    const qsizetype sep = schemeEnd(link);
    QStringView rest = sep < 0 ? QStringView() : link.sliced(sep + 3);
    // The fragment is cut first, so a "?", "&" or "@" in a server's name can't be taken for a
    // separator.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        parts.name = ShareUrl::decode(rest.sliced(hash + 1));
        rest.truncate(hash);
    }

    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        parts.query.reserve(query.size());
        for (const QStringView piece : query.tokenize(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = piece.indexOf(u'=');
            // Only the first "=" divides, so "k=ab==" keeps the value "ab==". A piece without "="
            // becomes a key with an empty value.
            parts.query.insertEncoded(eq < 0 ? piece : piece.first(eq), eq < 0 ? QStringView() : piece.sliced(eq + 1),
                                      QueryParams::Keys::Lowered);
        }
        rest.truncate(question);
    }

    // This follows the cutting of the query, so the slash in "host:443/?k=v" goes as well and
    // doesn't end up in the port.
    while (rest.endsWith(u'/'))
        rest.chop(1);

    QStringView hostPort = rest;
    // The last "@" divides, so "a@b@host" gives the user "a@b".
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        parts.hasUser = true;
        parts.user = rest.first(at).toString();
        hostPort = rest.sliced(at + 1);
    }

    // "[a:b]:443" gives the host "a:b" and the port "443". Without the closing bracket all the
    // rest is the host and there is no port.
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            parts.host = hostPort.sliced(1).toString();
        } else {
            parts.host = hostPort.sliced(1, close - 1).toString();
            QStringView port = hostPort.sliced(close + 1);
            if (port.startsWith(u':'))
                port = port.sliced(1);
            parts.port = port.toString();
        }
    } else if (hostPort.count(u':') == 1) {
        const qsizetype colon = hostPort.indexOf(u':');
        parts.host = hostPort.first(colon).toString();
        parts.port = hostPort.sliced(colon + 1).toString();
    } else {
        // With no colon there is no port, and with several the text is taken for a bare IPv6
        // address, whose last group must not be read as one.
        parts.host = hostPort.toString();
    }
    return parts;
}

QString param(const Parts &parts, std::initializer_list<QStringView> names)
{
    // The order of `names` is their precedence, and a blank value passes the turn to the next
    // name.
    for (const QStringView name : names) {
        QString value = parts.query.value(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QStringList list(const QString &text)
{
    QStringList items;
    const auto isBreak = [](QChar c) { return c == u',' || c == u'\n' || c == u'\r'; };
    QStringView rest = text;
    while (!rest.isEmpty()) {
        const auto end = std::find_if(rest.begin(), rest.end(), isBreak);
        const QStringView item = rest.first(end - rest.begin()).trimmed();
        if (!item.isEmpty())
            items.append(item.toString());
        // The +1 steps over the separator. The last item has none, so for "ab" 2 + 1 is held to 2
        // and the loop ends on an empty rest.
        rest = rest.sliced(std::min<qsizetype>(end - rest.begin() + 1, rest.size()));
    }
    return items;
}

int portNumber(QStringView text)
{
    // decimalInt64() allows a sign, so "+443" reads as 443, while "-1" and "65536" give 0.
    const auto number = decimalInt64(text.trimmed());
    return number && *number >= 1 && *number <= 65535 ? int(*number) : 0;
}

LinkConfig config(const QString &name, const QString &host, int port, jsontext::Object outbound, ServerAddress server,
                  QString transport)
{
    // The tag is added here for every kind of link. A builder must not set one itself, since
    // Object would write both.
    outbound.text(QLatin1String("tag"), u"proxy");
    LinkConfig made;
    made.remarks = name.trimmed();
    if (made.remarks.isEmpty())
        made.remarks = host + u':' + QString::number(port);
    // Written in one piece, members in key order as the document writer
    // gives them: "outbounds" (proxy, direct, block), then "remarks".
    static const QLatin1String afterProxy(
        R"(,{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"block"}],"remarks":)");
    QString &json = made.json;
    // The 32 leaves room for the opening text, the quotes and the last brace. Escapes in the
    // remarks may need more, and the string then simply grows.
    json.reserve(outbound.size() + afterProxy.size() + made.remarks.size() + 32);
    json += QLatin1String(R"({"outbounds":[)");
    outbound.appendTo(json);
    json += afterProxy;
    jsontext::appendString(json, made.remarks);
    json += u'}';
    made.server = std::move(server);
    made.transport = std::move(transport);
    return made;
}

} // namespace tavrine::ManualLinks
