#include "importer/JsonText.h"

#include <algorithm>

namespace tavrine::jsontext {

namespace {

void appendHex4(QString &out, char16_t u)
{
    static const char digits[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(u >> shift) & 0xf]);
}

template <typename Items, typename Write> QString array(const Items &items, Write &&write)
{
    QString out(QLatin1Char('['));
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        write(out, items[i]);
    }
    out += QLatin1Char(']');
    return out;
}

} // namespace

void appendString(QString &out, QStringView text)
{
    out += QLatin1Char('"');
    // Runs that need no escape are copied whole: most text has none.
    qsizetype run = 0;
    const auto flush = [&](qsizetype end) {
        if (end > run)
            out += text.sliced(run, end - run);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\' && !QChar::isSurrogate(u))
            continue;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        flush(i);
        run = i + 1;
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            // Other control characters, and a lone half of a pair, which
            // has no UTF-8 form.
            appendHex4(out, u);
        }
    }
    flush(text.size());
    out += QLatin1Char('"');
}

QString string(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    appendString(out, text);
    return out;
}

QString strings(const QStringList &items)
{
    return array(items, [](QString &out, const QString &item) { appendString(out, item); });
}

QString numbers(const QList<int> &items)
{
    return array(items, [](QString &out, int item) { out += QString::number(item); });
}

QString values(const QStringList &items)
{
    return array(items, [](QString &out, const QString &item) { out += item; });
}

Object &Object::raw(QLatin1StringView key, QString json)
{
    // Keys compare as bytes, as the document writer orders them.
    const auto before = [](QLatin1StringView a, QLatin1StringView b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return uchar(x) < uchar(y); });
    };
    if (m_members.isEmpty())
        m_members.reserve(8);
    const auto at = std::upper_bound(m_members.begin(), m_members.end(), key,
                                     [&](QLatin1StringView k, const auto &member) { return before(k, member.first); });
    m_members.insert(at, {key, std::move(json)});
    return *this;
}

qsizetype Object::size() const
{
    qsizetype size = 2 + std::max<qsizetype>(m_members.size() - 1, 0);
    for (const auto &[key, value] : m_members)
        size += key.size() + value.size() + 3;
    return size;
}

void Object::appendTo(QString &out) const
{
    out += QLatin1Char('{');
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        out += m_members[i].first;
        out += QLatin1String("\":");
        out += m_members[i].second;
    }
    out += QLatin1Char('}');
}

QString Object::json() const
{
    QString out;
    out.reserve(size());
    appendTo(out);
    return out;
}

} // namespace tavrine::jsontext
