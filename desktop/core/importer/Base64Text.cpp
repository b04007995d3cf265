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

bool standardChar(QChar c)
{
    return isAlnum(c) || c == u'+' || c == u'/';
}
bool urlSafeChar(QChar c)
{
    return isAlnum(c) || c == u'-' || c == u'_';
}
bool eitherChar(QChar c)
{
    return standardChar(c) || urlSafeChar(c) || c == u'=';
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

std::optional<QString> decodeBase64(const QString &text)
{
    QString s = text.trimmed();
    s.remove(u'\n');
    s.remove(u'\r');
    if (s.isEmpty())
        return std::nullopt;
    qsizetype end = s.size();
    while (end > 0 && s[end - 1] == u'=')
        --end;
    s.truncate(end);

    const bool urlSafe = isUrlSafe(s);
    if (!onlyOf(s, urlSafe ? urlSafeChar : standardChar))
        return std::nullopt;
    if (s.size() % 4 == 1)
        return std::nullopt;

    QByteArray::Base64Options options = QByteArray::AbortOnBase64DecodingErrors;
    if (urlSafe)
        options |= QByteArray::Base64UrlEncoding;
    const auto decoded = QByteArray::fromBase64Encoding(s.toLatin1(), options);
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
