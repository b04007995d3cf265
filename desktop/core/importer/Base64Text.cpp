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

// Both alphabets at once: "-" and "_" read as "+" and "/", and mixing the
// two is refused by the reader.
constexpr quint8 Bad = 0xff;
constexpr quint8 Skip = 0xfe; // line breaks
constexpr quint8 Pad = 0xfd;

// Which alphabet a digit belongs to only: "+" and "/" standard, "-" and "_"
// URL-safe.
constexpr quint8 Standard = 1;
constexpr quint8 UrlSafe = 2;

struct Base64Values {
    quint8 values[128] {};
    quint8 alphabets[128] {};
    constexpr Base64Values()
    {
        for (quint8 &v : values)
            v = Bad;
        for (int i = 0; i < 26; ++i) {
            values['A' + i] = quint8(i);
            values['a' + i] = quint8(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            values['0' + i] = quint8(52 + i);
        values['+'] = values['-'] = 62;
        values['/'] = values['_'] = 63;
        alphabets['+'] = alphabets['/'] = Standard;
        alphabets['-'] = alphabets['_'] = UrlSafe;
        values['='] = Pad;
        values['\n'] = values['\r'] = Skip;
    }
};
constexpr Base64Values Alphabet;

// A digit's value already shifted to its place in a group of four, its
// alphabet above the group's 24 bits, and the top bit for a non-digit: a
// whole group is read with four lookups.
constexpr quint32 NotDigit = 0x80000000u;

struct GroupValues {
    quint32 at[4][128] {};
    constexpr GroupValues()
    {
        for (int place = 0; place < 4; ++place) {
            for (int u = 0; u < 128; ++u) {
                const quint8 value = Alphabet.values[u];
                at[place][u] = value < 64
                    ? (quint32(value) << (18 - 6 * place)) | (quint32(Alphabet.alphabets[u]) << 24)
                    : NotDigit;
            }
        }
    }
};
constexpr GroupValues Groups;

} // namespace

std::optional<QByteArray> decodeBase64Bytes(QStringView text)
{
    // One pass checks and decodes at once: bodies of several megabytes pass
    // through here, so the text is never copied before it is decoded.
    text = text.trimmed();
    QByteArray out(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    char *o = out.data();
    quint32 bits = 0;
    int bitCount = 0;
    qsizetype digits = 0;
    qsizetype padding = 0;
    quint8 alphabets = 0;
    const QChar *const end = text.end();
    for (const QChar *at = text.begin(); at != end; ++at) {
        // Whole groups of four digits, the bulk of any payload, are decoded
        // at once.
        if (bitCount == 0 && padding == 0 && end - at >= 4) {
            const char16_t u0 = at[0].unicode(), u1 = at[1].unicode(), u2 = at[2].unicode(), u3 = at[3].unicode();
            if ((u0 | u1 | u2 | u3) < 128) {
                const quint32 group = Groups.at[0][u0] | Groups.at[1][u1] | Groups.at[2][u2] | Groups.at[3][u3];
                if (!(group & NotDigit)) {
                    alphabets |= quint8(group >> 24);
                    *o++ = char(group >> 16);
                    *o++ = char(group >> 8);
                    *o++ = char(group);
                    digits += 4;
                    at += 3;
                    continue;
                }
            }
        }
        const char16_t u = at->unicode();
        const quint8 value = u < 128 ? Alphabet.values[u] : Bad;
        if (value < 64) {
            // Padding is ignored, but only at the end.
            if (padding > 0)
                return std::nullopt;
            alphabets |= Alphabet.alphabets[u];
            bits = (bits << 6) | value;
            bitCount += 6;
            ++digits;
            if (bitCount >= 8) {
                bitCount -= 8;
                *o++ = char(bits >> bitCount);
                bits &= (1u << bitCount) - 1;
            }
        } else if (value == Pad) {
            ++padding;
        } else if (value != Skip) {
            return std::nullopt;
        }
    }
    if (digits + padding == 0 || alphabets == (Standard | UrlSafe) || digits % 4 == 1)
        return std::nullopt;
    out.truncate(o - out.constData());
    return out;
}

std::optional<QString> decodeBase64(QStringView text)
{
    const auto bytes = decodeBase64Bytes(text);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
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
