#include "BuildInfo.h"

#ifndef TAVRINE_BUILD_DATE
#define TAVRINE_BUILD_DATE "2026-12-03"
#endif

namespace tavrine {

QDate buildDate()
{
    return QDate::fromString(QStringLiteral(TAVRINE_BUILD_DATE), Qt::ISODate);
}

} // namespace tavrine
