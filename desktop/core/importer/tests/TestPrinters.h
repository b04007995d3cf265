// Readable gtest output for the importer's value types.
#pragma once

#include "model/Models.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tavrine {

inline void PrintTo(const Outbound &o, std::ostream *os)
{
    *os << QJsonDocument(o.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace tavrine
