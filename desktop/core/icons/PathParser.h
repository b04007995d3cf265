// Reader of SVG path data for the icon module: turns one path-data string
// into sub-paths, arcs already turned into cubic curves. Internal to the
// icon module; the rest of the program goes through Icons.h.
#pragma once

#include <QList>
#include <QPainterPath>
#include <QString>
#include <utility>

namespace tavrine::Icons::detail {

struct SubPath {
    QPainterPath path;
    bool closed = false; // a close command followed the sub-path's moveto
};

// Reads numbers and flags from path data; the parser shares its index.
// Holds its own (implicitly shared) copy: a reader made from a temporary
// string must not outlive it.
class PathReader {
public:
    explicit PathReader(QString text)
        : m_text(std::move(text))
    { }

    bool atEnd() const { return m_pos >= m_text.size(); }
    qsizetype pos() const { return m_pos; }
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }
    QChar take() { return atEnd() ? QChar() : m_text.at(m_pos++); }

    // Skips white space and commas.
    void skipSeparators();
    // The next number; 0 when there is none or it does not convert.
    double number();
    // One arc flag: a single character, set only when it is "1".
    bool flag();

private:
    QString m_text;
    qsizetype m_pos = 0;
};

// Sub-paths in order; a sub-path without any segment is left out. An
// unknown command letter ends the parse and drops the sub-path under way.
QList<SubPath> parse(const QString &text);

} // namespace tavrine::Icons::detail
