#include "importer/ShareUrl.h"

#include "importer/Numbers.h"
#include "util/TextParts.h"

#include <algorithm>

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

// A plain loop: the parts of a link are short, and a library search costs
// more to call than to run on them.
bool hasPercent(QStringView text)
{
    return std::find(text.begin(), text.end(), u'%') != text.end();
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Host and port of an authority; false when the port is missing or no
// 32-bit integer, the host is empty, or a "[" has no "]".
bool readHostPort(QStringView text, QString &host, int &port)
{
    QStringView hostText;
    QStringView portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        hostText = text.sliced(1, close - 1);
        if (text.sliced(close).startsWith(QLatin1String("]:")))
            portText = text.sliced(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0) {
            hostText = text;
        } else {
            hostText = text.first(colon);
            portText = text.sliced(colon + 1);
        }
    }
    const auto number = decimalInt32(portText);
    if (!number || hostText.isEmpty())
        return false;
    host = hostText.toString();
    port = *number;
    return true;
}

} // namespace

const QueryParams::Item *QueryParams::find(QStringView key) const
{
    for (auto it = m_items.crbegin(); it != m_items.crend(); ++it)
        if (keyOf(*it) == key)
            return &*it;
    return nullptr;
}

void QueryParams::insert(QStringView key, QStringView value)
{
    Item item {m_text.size(), key.size(), 0, value.size()};
    m_text += key;
    item.value = m_text.size();
    m_text += value;
    m_items.append(item);
}

void QueryParams::insertEncoded(QStringView key, QStringView value, Keys keys)
{
    Item item {m_text.size(), 0, 0, 0};
    ShareUrl::appendDecoded(m_text, key);
    item.keySize = m_text.size() - item.key;
    if (keys == Keys::Lowered) {
        QChar *at = m_text.data() + item.key;
        if (isAscii(QStringView(at, item.keySize))) {
            for (QChar *c = at; c != at + item.keySize; ++c)
                if (c->unicode() >= u'A' && c->unicode() <= u'Z')
                    *c = QChar(c->unicode() + 32);
        } else {
            // Lowering may change the length outside ASCII.
            const QString lowered = m_text.sliced(item.key).toLower();
            m_text.truncate(item.key);
            m_text += lowered;
            item.keySize = lowered.size();
        }
    }
    item.value = m_text.size();
    ShareUrl::appendDecoded(m_text, value);
    item.valueSize = m_text.size() - item.value;
    m_items.append(item);
}

QString QueryParams::value(QStringView key, const QString &fallback) const
{
    const Item *item = find(key);
    return item ? m_text.sliced(item->value, item->valueSize) : fallback;
}

bool QueryParams::contains(QStringView key) const
{
    return find(key) != nullptr;
}

QStringList QueryParams::keys() const
{
    QStringList keys;
    for (const Item &item : m_items)
        keys.append(keyOf(item).toString());
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

QString ShareUrl::decode(QStringView text)
{
    if (!hasPercent(text))
        return text.toString();
    QString out;
    appendDecoded(out, text);
    return out;
}

void ShareUrl::appendDecoded(QString &out, QStringView text)
{
    // Only a "%" with two hex digits is decoded; anything else stays as
    // written, so a stray "%" never turns into some other byte.
    if (!hasPercent(text)) {
        out += text;
        return;
    }
    // ASCII text is its own UTF-8, so it needs no conversion first.
    QVarLengthArray<char, 256> in;
    if (isAscii(text)) {
        in.resize(text.size());
        std::transform(text.begin(), text.end(), in.begin(), [](QChar c) { return char(c.unicode()); });
    } else {
        const QByteArray utf8 = text.toUtf8();
        in.append(utf8.constData(), utf8.size());
    }
    QVarLengthArray<char, 256> bytes;
    bytes.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.append(in[i]);
    }
    out += QString::fromUtf8(bytes.constData(), bytes.size());
}

QueryParams ShareUrl::parseQuery(QStringView text)
{
    QueryParams params;
    params.reserve(text.size());
    for (const QStringView piece : text.tokenize(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            params.insertEncoded(piece, QStringView());
        else
            params.insertEncoded(piece.first(eq), piece.sliced(eq + 1));
    }
    return params;
}

std::optional<ShareUrl> ShareUrl::parse(QStringView text)
{
    const qsizetype sep = schemeEnd(text);
    if (sep <= 0)
        return std::nullopt;

    ShareUrl url;
    url.scheme = text.first(sep).toString().toLower();
    QStringView rest = text.sliced(sep + 3);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        url.fragment = decode(rest.sliced(hash + 1));
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        url.query = parseQuery(rest.sliced(question + 1));
        rest.truncate(question);
    }

    // The user part ends at the last "@" before the path.
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash >= 0 ? rest.first(slash) : rest;
    const qsizetype at = authority.lastIndexOf(u'@');
    if (readHostPort(at >= 0 ? authority.sliced(at + 1) : authority, url.host, url.port)) {
        if (slash >= 0)
            url.path = rest.sliced(slash).toString();
        if (at >= 0)
            url.userInfo = decode(authority.first(at));
        return url;
    }

    // A user part may itself hold "/" (standard base64, raw passwords). Only
    // when the authority before the first "/" does not read as a host and
    // port is the authority the one after the last "@" past that "/" whose
    // host and port read: a link whose host reads keeps it, whatever "@" its
    // path holds.
    if (slash < 0)
        return std::nullopt;
    for (qsizetype userEnd = rest.lastIndexOf(u'@'); userEnd > slash;) {
        const qsizetype pathStart = rest.indexOf(u'/', userEnd);
        const QStringView hostPort =
            pathStart < 0 ? rest.sliced(userEnd + 1) : rest.sliced(userEnd + 1, pathStart - userEnd - 1);
        // As in any authority, the host follows the last "@".
        if (!hostPort.contains(u'@') && readHostPort(hostPort, url.host, url.port)) {
            url.userInfo = decode(rest.first(userEnd));
            url.path = pathStart < 0 ? QString() : rest.sliced(pathStart).toString();
            return url;
        }
        // An earlier "@" before the same "/" would leave this one in its
        // host, so go on before that "/": each stretch is looked at once,
        // and a line of many "@" stays linear.
        userEnd = rest.lastIndexOf(u'@', rest.lastIndexOf(u'/', userEnd));
    }
    return std::nullopt;
}

} // namespace tavrine
