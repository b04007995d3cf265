#include "importer/Base64Text.h"

#include <QUrl>

#include <algorithm>

namespace tavrine {

namespace {

// Character tests instead of patterns: bodies of several megabytes pass
// through here, and a plain scan is linear and needs no match limits.
bool isAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

bool onlyOf(const QString &text, bool (*accepted)(QChar))
{
    return std::all_of(text.cbegin(), text.cend(), accepted);
}

bool eitherChar(QChar c)
{
    return isAlnum(c) || c == u'+' || c == u'/' || c == u'-' || c == u'_' || c == u'=';
}

bool isUrlSafe(const QString &text)
{
    return text.contains(u'-') || text.contains(u'_');
}

// Characters that may not appear in a URL taken from a base64 payload.
bool isWhiteSpace(QChar c)
{
    return c.unicode() <= 0x20 || c.isSpace();
}

} // namespace

std::optional<QString> decodeBase64(QStringView text)
{
    // One pass builds the Latin-1 bytes the decoder reads: line breaks go,
    // everything else must be of one alphabet. Bodies of several megabytes
    // pass through here, so the text is never copied whole as UTF-16.
    text = text.trimmed();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    bool urlSafe = false;
    bool standard = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r')
            continue;
        if (u == u'-' || u == u'_')
            urlSafe = true;
        else if (u == u'+' || u == u'/')
            standard = true;
        else if (u != u'=' && !isAlnum(c))
            return std::nullopt;
        *out++ = char(u);
    }
    bytes.truncate(out - bytes.constData());
    if (bytes.isEmpty())
        return std::nullopt;
    // Padding is ignored, but only at the end.
    qsizetype end = bytes.size();
    while (end > 0 && bytes[end - 1] == '=')
        --end;
    bytes.truncate(end);
    if (bytes.contains('=') || (urlSafe && standard) || bytes.size() % 4 == 1)
        return std::nullopt;

    QByteArray::Base64Options options = QByteArray::AbortOnBase64DecodingErrors;
    if (urlSafe)
        options |= QByteArray::Base64UrlEncoding;
    const auto decoded = QByteArray::fromBase64Encoding(std::move(bytes), options);
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(decoded.decoded);
}

QString decodedSubscriptionLink(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String("://")) || trimmed.size() > 8192)
        return text;
    if (!onlyOf(trimmed, eitherChar))
        return text;

    QByteArray::Base64Options options = QByteArray::AbortOnBase64DecodingErrors;
    if (isUrlSafe(trimmed))
        options |= QByteArray::Base64UrlEncoding;
    const auto decoded = QByteArray::fromBase64Encoding(trimmed.toLatin1(), options);
    if (!decoded)
        return text;

    const QString url = QString::fromUtf8(decoded.decoded).trimmed();
    if (!url.startsWith(QLatin1String("https://")) && !url.startsWith(QLatin1String("http://")))
        return text;
    if (std::any_of(url.cbegin(), url.cend(), isWhiteSpace))
        return text;
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return text;
    return url;
}

} // namespace tavrine
