// Server import owns the readers of everything a user pastes, scans or
// subscribes to. This header holds the generic link value every link reader
// stands on: scheme://user@host:port/path?query#fragment.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>
#include <optional>
#include <utility>

namespace tavrine {

// A link's query parameters, read like a map whose later keys replace
// earlier ones. Kept as a flat list over one buffer: a link holds a handful
// of parameters, and a subscription holds thousands of links.
class QueryParams {
public:
    enum class Keys { AsWritten, Lowered };

    void insert(QStringView key, QStringView value);
    // A parameter as a link writes it: key and value percent-decoded, the
    // key lowered when asked.
    void insertEncoded(QStringView key, QStringView value, Keys keys = Keys::AsWritten);
    QString value(QStringView key, const QString &fallback = QString()) const;
    bool contains(QStringView key) const;
    // Distinct keys, sorted.
    QStringList keys() const;
    qsizetype size() const { return keys().size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    void reserve(qsizetype characters) { m_text.reserve(characters); }

private:
    struct Item {
        qsizetype key;
        qsizetype keySize;
        qsizetype value;
        qsizetype valueSize;
    };
    QStringView keyOf(const Item &item) const { return QStringView(m_text).sliced(item.key, item.keySize); }
    const Item *find(QStringView key) const;

    // Keys and values back to back.
    QString m_text;
    // In link order; a lookup takes the last of a key.
    QVarLengthArray<Item, 16> m_items;
};

struct ShareUrl {
    QString scheme; // lower-cased
    QString userInfo; // percent-decoded; empty without "@"
    QString host; // as written, IPv6 without brackets
    int port = 0; // no range test: 0 and 70000 are read
    QString path; // "/" and the rest, not decoded; empty without "/"
    QueryParams query; // keys exact, last occurrence wins
    QString fragment; // percent-decoded

    // Percent-decoding that keeps "+" a plus sign (base64 keys and
    // passwords must survive it).
    static QString decode(QStringView text);
    // The same, appended to `out`.
    static void appendDecoded(QString &out, QStringView text);
    static QueryParams parseQuery(QStringView text);
    static std::optional<ShareUrl> parse(QStringView text);
};

} // namespace tavrine
