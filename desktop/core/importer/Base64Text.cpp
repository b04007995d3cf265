#include "importer/Base64Text.h"

#include <QRegularExpression>
#include <QUrl>

namespace tavrine {

namespace {

const QRegularExpression &standardAlphabet()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9+/]*$"));
    return re;
}

const QRegularExpression &urlSafeAlphabet()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return re;
}

const QRegularExpression &eitherAlphabet()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9+/_=-]*$"));
    return re;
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
    if (!(urlSafe ? urlSafeAlphabet() : standardAlphabet()).match(s).hasMatch())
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
    if (!eitherAlphabet().match(trimmed).hasMatch())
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
