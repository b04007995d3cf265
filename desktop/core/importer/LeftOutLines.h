// Counting what of a subscription body or pasted text gave no server: lines
// of kinds the program has no client for, links of its own kinds that did not
// read, and lines that are no link at all. Pure; the caller words and logs it.
#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

namespace tavrine::LeftOutLines {

struct Count {
    // Lines of a known kind the program doesn't speak, by that kind's name.
    QMap<QString, int> unsupported;
    // Links of a kind the program reads that gave no server.
    int unreadable = 0;
    // Lines that are no link; comments, "#name: value" lines and routing
    // links are not counted.
    int other = 0;

    int total() const;
};

// The name of an unsupported kind when the text starts with its scheme or
// is its own configuration file; empty otherwise.
QString unsupportedKind(QStringView text);

// What of `text` was left out when the parser gave `parsed` servers from its
// links. A JSON body counts nothing: its members are read as a whole.
Count of(const QString &text, qsizetype parsed);

} // namespace tavrine::LeftOutLines
