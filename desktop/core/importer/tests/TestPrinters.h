// Readable gtest output for the importer's value types.
#pragma once

#include "QtPrinters.h"
#include "model/Models.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <ostream>

namespace tavrine {

inline void PrintTo(const Outbound &o, std::ostream *os)
{
    *os << QJsonDocument(o.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace tavrine
