#include "importer/ShareUrl.h"

#include "importer/Numbers.h"
#include "util/TextParts.h"

namespace tavrine {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Host and port of an authority; false when the port is missing or no
// 32-bit integer, the host is empty, or a "[" has no "]".
bool readHostPort(const QString &text, QString &host, int &port)
{
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        if (text.mid(close, 2) == QLatin1String("]:"))
            portText = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0) {
            host = text;
        } else {
            host = text.left(colon);
            portText = text.mid(colon + 1);
        }
    }
    const auto number = decimalInt32(portText);
    if (!number)
        return false;
    port = *number;
    return !host.isEmpty();
}

} // namespace

QString ShareUrl::decode(const QString &text)
{
    // Only a "%" with two hex digits is decoded; anything else stays as
    // written, so a stray "%" never turns into some other byte.
    if (!text.contains(u'%'))
        return text;
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QMap<QString, QString> ShareUrl::parseQuery(const QString &text)
{
    QMap<QString, QString> map;
    const auto pieces = text.split(u'&', Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        map.insert(decode(before(piece, QStringLiteral("="))), decode(after(piece, QStringLiteral("="), QString())));
    return map;
}

std::optional<ShareUrl> ShareUrl::parse(const QString &text)
{
    const qsizetype sep = text.indexOf(QLatin1String("://"));
    if (sep <= 0)
        return std::nullopt;

    ShareUrl url;
    url.scheme = text.left(sep).toLower();
    QString rest = text.mid(sep + 3);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        url.fragment = decode(rest.mid(hash + 1));
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        url.query = parseQuery(rest.mid(question + 1));
        rest.truncate(question);
    }

    // The user part ends at the last "@" before the path.
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash >= 0 ? rest.left(slash) : rest;
    ShareUrl plain = url;
    if (slash >= 0)
        plain.path = rest.mid(slash);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        plain.userInfo = decode(authority.left(at));
    const bool plainOk = readHostPort(at >= 0 ? authority.mid(at + 1) : authority, plain.host, plain.port);

    // A user part may itself hold "/" (standard base64, raw passwords). Only
    // when the authority before the first "/" does not read as a host and
    // port is the authority the one after the last "@" past that "/" whose
    // host and port read: a link whose host reads keeps it, whatever "@" its
    // path holds.
    if (slash >= 0 && !plainOk) {
        for (qsizetype userEnd = rest.lastIndexOf(u'@'); userEnd > slash;) {
            const qsizetype pathStart = rest.indexOf(u'/', userEnd);
            const QString hostPort = rest.mid(userEnd + 1, pathStart < 0 ? -1 : pathStart - userEnd - 1);
            // As in any authority, the host follows the last "@".
            if (!hostPort.contains(u'@') && readHostPort(hostPort, url.host, url.port)) {
                url.userInfo = decode(rest.left(userEnd));
                url.path = pathStart < 0 ? QString() : rest.mid(pathStart);
                return url;
            }
            // An earlier "@" before the same "/" would leave this one in its
            // host, so go on before that "/": each stretch is looked at once,
            // and a line of many "@" stays linear.
            userEnd = rest.lastIndexOf(u'@', rest.lastIndexOf(u'/', userEnd));
        }
    }
    if (!plainOk)
        return std::nullopt;
    return plain;
}

} // namespace tavrine
