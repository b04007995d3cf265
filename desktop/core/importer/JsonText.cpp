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

QString string(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            appendHex4(out, u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
        } else if (QChar::isSurrogate(u)) {
            // A lone half of a pair has no UTF-8 form.
            appendHex4(out, u);
        } else {
            out += text[i];
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString strings(const QStringList &items)
{
    return array(items, [](QString &out, const QString &item) { out += string(item); });
}

QString numbers(const QList<int> &items)
{
    return array(items, [](QString &out, int item) { out += QString::number(item); });
}

QString values(const QStringList &items)
{
    return array(items, [](QString &out, const QString &item) { out += item; });
}

QString Object::json() const
{
    QList<std::pair<QLatin1StringView, QString>> members = m_members;
    std::stable_sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](char x, char y) { return uchar(x) < uchar(y); });
    });
    QString out(QLatin1Char('{'));
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        out += members[i].first;
        out += QLatin1String("\":");
        out += members[i].second;
    }
    out += QLatin1Char('}');
    return out;
}

} // namespace tavrine::jsontext
