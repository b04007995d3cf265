// Server import owns the readers of everything a user pastes, scans or
// subscribes to. This header holds the generic link value every link reader
// stands on: scheme://user@host:port/path?query#fragment.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>

namespace tavrine {

// A link's query parameters, read like a map whose later keys replace
// earlier ones. Kept as a flat list: a link holds a handful of parameters,
// and a subscription holds thousands of links.
class QueryParams {
public:
    void insert(QString key, QString value) { m_items.append({std::move(key), std::move(value)}); }
    QString value(QStringView key, const QString &fallback = QString()) const;
    bool contains(QStringView key) const;
    // Distinct keys, sorted.
    QStringList keys() const;
    qsizetype size() const { return keys().size(); }
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    // In link order; a lookup takes the last of a key.
    QList<std::pair<QString, QString>> m_items;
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
    static QueryParams parseQuery(QStringView text);
    static std::optional<ShareUrl> parse(QStringView text);
};

} // namespace tavrine
