// Small helpers for writing JSON fixtures inline in the engine tests.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <ostream>

namespace tavrine::test {

// QJsonObject keeps its keys sorted, so fixtures may list members in any order. Text that does not
// parse becomes an empty object.
inline QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

inline QString compact(const char *json)
{
    return QString::fromUtf8(QJsonDocument::fromJson(QByteArray(json)).toJson(QJsonDocument::Compact));
}

} // namespace tavrine::test

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads have to live in Qt's own
// namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QJsonObject &o, std::ostream *os)
{
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
QT_END_NAMESPACE
