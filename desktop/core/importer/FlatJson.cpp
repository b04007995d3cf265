#include "importer/FlatJson.h"

namespace tavrine {

namespace {

// Digits in a number that a double holds exactly and prints as written.
constexpr int MaxDigits = 15;

class Reader {
public:
    explicit Reader(QStringView text)
        : m_text(text)
    { }

    void skipBlanks()
    {
        while (m_at < m_text.size()) {
            const char16_t u = m_text[m_at].unicode();
            if (u != u' ' && u != u'\t' && u != u'\n' && u != u'\r')
                return;
            ++m_at;
        }
    }

    bool take(char16_t u)
    {
        if (m_at >= m_text.size() || m_text[m_at].unicode() != u)
            return false;
        ++m_at;
        return true;
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    char16_t peek() const { return m_at < m_text.size() ? m_text[m_at].unicode() : 0; }

    // The string after an opening quote, up to its closing quote; `escaped`
    // is set when it held an escape, and `out` then holds its text.
    std::optional<QStringView> string(bool &escaped, QString &out)
    {
        const qsizetype start = m_at;
        escaped = false;
        while (m_at < m_text.size()) {
            const char16_t u = m_text[m_at].unicode();
            if (u == u'"') {
                const QStringView raw = m_text.sliced(start, m_at - start);
                ++m_at;
                return raw;
            }
            // The document reader drops a U+FEFF that opens a string: such
            // text is left to it.
            if (u < 0x20 || u == 0xFEFF)
                return std::nullopt;
            if (QChar::isSurrogate(u)) {
                // Only whole pairs: a lone half has no UTF-8 form.
                if (!QChar::isHighSurrogate(u) || m_at + 1 >= m_text.size()
                    || !QChar::isLowSurrogate(m_text[m_at + 1].unicode()))
                    return std::nullopt;
                if (escaped)
                    out += m_text.sliced(m_at, 2);
                m_at += 2;
                continue;
            }
            if (u == u'\\') {
                if (!escaped) {
                    out = m_text.sliced(start, m_at - start).toString();
                    escaped = true;
                }
                if (m_at + 1 >= m_text.size())
                    return std::nullopt;
                const auto unescaped = escape(m_text[m_at + 1].unicode());
                if (!unescaped)
                    return std::nullopt;
                out += QChar(*unescaped);
                m_at += 2;
                continue;
            }
            if (escaped)
                out += QChar(u);
            ++m_at;
        }
        return std::nullopt;
    }

    // A whole number without sign, fraction or exponent, as written.
    std::optional<QStringView> number()
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && m_text[m_at].unicode() >= u'0' && m_text[m_at].unicode() <= u'9')
            ++m_at;
        const qsizetype digits = m_at - start;
        if (digits == 0 || digits > MaxDigits || (digits > 1 && m_text[start] == u'0'))
            return std::nullopt;
        const char16_t next = peek();
        if (next == u'.' || next == u'e' || next == u'E')
            return std::nullopt;
        return m_text.sliced(start, digits);
    }

    bool word(QLatin1StringView word)
    {
        if (m_text.sliced(m_at).startsWith(word)) {
            m_at += word.size();
            return true;
        }
        return false;
    }

private:
    static std::optional<char16_t> escape(char16_t u)
    {
        switch (u) {
        case u'"':
        case u'\\':
        case u'/':
            return u;
        case u'b':
            return u'\b';
        case u'f':
            return u'\f';
        case u'n':
            return u'\n';
        case u'r':
            return u'\r';
        case u't':
            return u'\t';
        default:
            return std::nullopt;
        }
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

} // namespace

std::optional<FlatJsonObject> FlatJsonObject::read(QStringView text)
{
    Reader reader(text);
    FlatJsonObject object;
    reader.skipBlanks();
    if (!reader.take(u'{'))
        return std::nullopt;
    reader.skipBlanks();
    if (!reader.take(u'}')) {
        while (true) {
            bool escaped = false;
            QString unused;
            if (!reader.take(u'"'))
                return std::nullopt;
            const auto key = reader.string(escaped, unused);
            // A key that needs unescaping is left to the document reader.
            if (!key || escaped)
                return std::nullopt;
            reader.skipBlanks();
            if (!reader.take(u':'))
                return std::nullopt;
            reader.skipBlanks();

            QString value;
            const char16_t first = reader.peek();
            if (first == u'"') {
                reader.take(u'"');
                const auto raw = reader.string(escaped, value);
                if (!raw)
                    return std::nullopt;
                if (!escaped)
                    value = raw->toString();
            } else if (first >= u'0' && first <= u'9') {
                const auto digits = reader.number();
                if (!digits)
                    return std::nullopt;
                value = digits->toString();
            } else if (reader.word(QLatin1StringView("true"))) {
                value = QStringLiteral("true");
            } else if (reader.word(QLatin1StringView("false"))) {
                value = QStringLiteral("false");
            } else if (!reader.word(QLatin1StringView("null"))) {
                return std::nullopt;
            }
            object.m_members.append({*key, std::move(value)});

            reader.skipBlanks();
            if (reader.take(u'}'))
                break;
            if (!reader.take(u','))
                return std::nullopt;
            reader.skipBlanks();
        }
    }
    reader.skipBlanks();
    if (!reader.atEnd())
        return std::nullopt;
    return object;
}

QString FlatJsonObject::text(QLatin1StringView key) const
{
    // Of a key given twice the document reader keeps the last.
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it)
        if (it->first == key)
            return it->second;
    return QString();
}

QString jsonMemberText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 16);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}

} // namespace tavrine
