/*
 * Parses the generated AppBuildDate text; malformed text gives an invalid QDate.
 */
#include "model/BuildInfo.h"

#include "model/Version.h"

namespace tavrine {

QDate buildDate()
{
    return QDate::fromString(QLatin1String(AppBuildDate), Qt::ISODate);
}

} // namespace tavrine
