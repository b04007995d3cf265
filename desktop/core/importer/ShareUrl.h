// Server import owns the readers of everything a user pastes, scans or
// subscribes to. This header holds the generic link value every link reader
// stands on: scheme://user@host:port/path?query#fragment.
#pragma once

#include <QMap>
#include <QString>
#include <optional>

namespace tavrine {

struct ShareUrl {
    QString scheme; // lower-cased
    QString userInfo; // percent-decoded; empty without "@"
    QString host; // as written, IPv6 without brackets
    int port = 0; // no range test: 0 and 70000 are read
    QString path; // "/" and the rest, not decoded; empty without "/"
    QMap<QString, QString> query; // keys exact, last occurrence wins
    QString fragment; // percent-decoded

    // Percent-decoding that keeps "+" a plus sign (base64 keys and
    // passwords must survive it).
    static QString decode(const QString &text);
    static QMap<QString, QString> parseQuery(const QString &text);
    static std::optional<ShareUrl> parse(const QString &text);
};

} // namespace tavrine
