/*
 * Writes compact JSON by appending to strings. An Object keeps its values as finished JSON in one
 * buffer, in the order of the calls, beside a member list sorted by key that says where each value
 * lies. Every value writer notes the end of the buffer, appends, and calls add(), which takes all
 * that follows the mark as the value. appendTo() then walks the sorted list and copies the slices
 * out, relying on size() for the exact length because it writes through a bare pointer.
 */
#include "importer/JsonText.h"

#include <algorithm>
#include <charconv>

namespace tavrine::jsontext {

namespace {

void appendHex4(QString &out, char16_t u)
{
    static const char digits[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(u >> shift) & 0xf]);
}

// `write` must append exactly one value. The comma goes before each item except the first, and an
// empty list gives "[]".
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

// A surrogate counts here even when its pair is whole. That only sends the text down the slower
// path of appendString(), which tells whole pairs from lone halves.
bool needsEscape(char16_t u)
{
    return u < 0x20 || u == u'"' || u == u'\\' || QChar::isSurrogate(u);
}

// Room for `size` more characters at the end of `out`, returned to be
// written: one growth instead of one call per piece.
QChar *grow(QString &out, qsizetype size)
{
    // The pointer is taken after the resize, since that may move the text, and holds only until
    // `out` changes again. The caller must fill all `size` characters.
    const qsizetype at = out.size();
    out.resize(at + size);
    return out.data() + at;
}

QChar *copy(QChar *to, QStringView text)
{
    std::copy(text.begin(), text.end(), to);
    return to + text.size();
}

QChar *copy(QChar *to, QLatin1StringView text)
{
    for (const char c : text)
        *to++ = QLatin1Char(c);
    return to;
}

} // namespace

void appendString(QString &out, QStringView text)
{
    // Most text needs no escape and is copied whole.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needsEscape(c.unicode()); })) {
        QChar *to = grow(out, text.size() + 2);
        *to++ = u'"';
        to = copy(to, text);
        *to = u'"';
        return;
    }
    out += QLatin1Char('"');
    // Runs that need no escape are copied whole.
    qsizetype run = 0;
    // Copies the pending run up to `end`. For a"b the quote at 1 flushes "a" and moves `run` to 2,
    // and the last flush copies "b".
    const auto flush = [&](qsizetype end) {
        if (end > run)
            out += text.sliced(run, end - run);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\' && !QChar::isSurrogate(u))
            continue;
        // A whole pair stays in the run and both halves are stepped over. A lone half goes on to
        // the switch and is written as an escape.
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

Object &Object::text(QLatin1StringView key, QStringView value)
{
    const qsizetype at = m_values.size();
    appendString(m_values, value);
    return add(key, at);
}

Object &Object::number(QLatin1StringView key, qint64 value)
{
    const qsizetype at = m_values.size();
    // The longest qint64 takes 20 characters with its sign, so the buffer can't run out. to_chars
    // writes no terminator, hence the length from `written.ptr`.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    m_values += QLatin1StringView(digits, written.ptr - digits);
    return add(key, at);
}

Object &Object::object(QLatin1StringView key, const Object &value)
{
    const qsizetype at = m_values.size();
    // The nested text is copied here, so changes made to `value` after this call don't reach this
    // object.
    value.appendTo(m_values);
    return add(key, at);
}

Object &Object::raw(QLatin1StringView key, QStringView json)
{
    const qsizetype at = m_values.size();
    // The text goes in unchecked and unescaped, so it must be exactly one complete JSON value.
    m_values += json;
    return add(key, at);
}

Object &Object::raw(QLatin1StringView key, QLatin1StringView json)
{
    const qsizetype at = m_values.size();
    m_values += json;
    return add(key, at);
}

Object &Object::add(QLatin1StringView key, qsizetype at)
{
    // Keys compare as bytes, as the document writer orders them.
    const auto before = [](QLatin1StringView a, QLatin1StringView b) {
        // The comparison is on uchar because plain char may be signed, and bytes from 0x80 up
        // would then sort before the ASCII letters.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return uchar(x) < uchar(y); });
    };
    // upper_bound puts an equal key behind the earlier one. Nothing is replaced, so a key given
    // twice is written twice.
    const auto place =
        std::upper_bound(m_members.begin(), m_members.end(), key,
                         [&](QLatin1StringView k, const Member &member) { return before(k, member.key); });
    // The member keeps only a view of the key, whose characters must outlive the object, as string
    // literals do.
    m_members.insert(place, Member {key, at, m_values.size() - at});
    return *this;
}

qsizetype Object::size() const
{
    // Two braces and the commas between members, then for each member two quotes and a colon.
    // {"a":1} gives 2 + 0 + (1 + 1 + 3) = 7. The max keeps an empty object at 2.
    qsizetype size = 2 + std::max<qsizetype>(m_members.size() - 1, 0);
    for (const Member &member : m_members)
        size += member.key.size() + member.size + 3;
    return size;
}

void Object::appendTo(QString &out) const
{
    // The writes below must fill exactly size() characters, so a change to the form written here
    // needs the same change there.
    QChar *to = grow(out, size());
    *to++ = u'{';
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i > 0)
            *to++ = u',';
        *to++ = u'"';
        // Keys are copied without escaping, so they must hold nothing that needs it.
        to = copy(to, m_members[i].key);
        *to++ = u'"';
        *to++ = u':';
        // Members hold offsets and not pointers, which is why m_values may move in memory as it
        // grows.
        to = copy(to, QStringView(m_values).sliced(m_members[i].at, m_members[i].size));
    }
    *to = u'}';
}

QString Object::json() const
{
    QString out;
    out.reserve(size());
    appendTo(out);
    return out;
}

} // namespace tavrine::jsontext
